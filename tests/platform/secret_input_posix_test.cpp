// A secret read from a real terminal (a pseudo-terminal pair): asked for,
// not echoed, the terminal set back afterwards; and from a pipe, as it is.
#include "platform/secret_input.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesmo::os {
namespace {

// Reads from `fd` until `want` has arrived (or the descriptor ends).
std::string readUntil(int fd, const std::string& want) {
  std::string got;
  char buf[256];
  while (got.find(want) == std::string::npos) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(SecretInput, ATerminalIsAskedAndShowsNothingOfWhatIsTyped) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::FILE* in = ::fdopen(slave, "r");
  ASSERT_NE(in, nullptr);
  int prompts[2];
  ASSERT_EQ(::pipe(prompts), 0);
  std::FILE* promptTo = ::fdopen(prompts[1], "w");
  ASSERT_NE(promptTo, nullptr);

  auto line = std::async(std::launch::async, [&] { return readSecretLine(in, "Password: ", promptTo); });
  // The prompt comes once echo is off: only then is the secret typed.
  EXPECT_EQ(readUntil(prompts[0], "Password: "), "Password: ");
  const std::string typed = "s3gr3t0 con spazi\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  auto got = line.get();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, "s3gr3t0 con spazi");
  // The line end the person typed is given back on the prompt's stream.
  EXPECT_EQ(readUntil(prompts[0], "\n"), "\n");

  // Nothing came back on the terminal, and its echo is on again.
  ASSERT_EQ(::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK), 0);
  char echoed[64];
  EXPECT_EQ(::read(master, echoed, sizeof echoed), -1);
  EXPECT_EQ(errno, EAGAIN);
  termios now{};
  ASSERT_EQ(::tcgetattr(slave, &now), 0);
  EXPECT_NE(now.c_lflag & ECHO, 0u);

  std::fclose(in);
  std::fclose(promptTo);
  ::close(prompts[0]);
  ::close(master);
}

TEST(SecretInput, APipeGivesItsLinesWithoutPrompt) {
  struct Case {
    std::string text;
    std::vector<std::optional<std::string>> lines;
  } cases[] = {
      {"password\n1234567890\n", {"password", "1234567890", std::nullopt}},
      {"password\r\n1234567890\r\n", {"password", "1234567890", std::nullopt}},
      {"senza fine riga", {"senza fine riga", std::nullopt}},
      {"\n\n", {"", "", std::nullopt}},
      {"", {std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    ::close(p[1]);
    std::FILE* in = ::fdopen(p[0], "r");
    std::FILE* prompt = std::tmpfile();
    for (const auto& want : c.lines) {
      auto got = readSecretLine(in, "Password: ", prompt);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, want);
    }
    EXPECT_EQ(std::ftell(prompt), 0L);  // nobody to ask
    std::fclose(prompt);
    std::fclose(in);
  }
}

}  // namespace
}  // namespace vesmo::os
