// How a run is told to sign in: --accesso and --attesa-accesso read, and the
// display a window needs.
#include "portal/accesso.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

namespace vesmo {
namespace {

// Matching is exact. "SPID" and " spid" are both refused, so the parser neither folds case nor
// trims, and the error quotes the text just as it came.
TEST(Accesso, WaysOfSigningIn) {
  struct Case {
    const char* text;
    std::optional<ModoAccesso> want;  // nullopt: refused
  } cases[] = {
      {"credenziali", ModoAccesso::Credenziali},
      {"spid", ModoAccesso::Spid},
      {"cie", ModoAccesso::Cie},
      {"SPID", std::nullopt},
      {" spid", std::nullopt},
      {"", std::nullopt},
      {"cns", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseModoAccesso(c.text);
    // A fatal check, because the lines below would otherwise read a value or an error that the
    // result does not hold.
    ASSERT_EQ(r.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*r, *c.want);
    } else {
      EXPECT_EQ(r.error().message(),
                "--accesso non valido: \"" + std::string(c.text) + "\" (valori ammessi: credenziali, spid, cie)");
    }
  }
}

// A bare number counts as seconds, and the suffixes s and m set the unit. The range of 1 to 3600
// seconds applies after conversion: "60m" gives 60 * 60 = 3600 and passes, "61m" gives 3660 and is
// refused.
TEST(Accesso, TimeToSignIn) {
  struct Case {
    const char* text;
    long long seconds;  // 0: refused
  } cases[] = {
      {"180", 180}, {"1", 1},   {"90s", 90}, {"3m", 180}, {"60m", 3600}, {"3600", 3600},
      {"0", 0},     {"0s", 0},  {"3601", 0}, {"61m", 0},  {"", 0},       {"s", 0},
      {"-5", 0},    {"1.5", 0}, {"3 m", 0},  {"3h", 0},   {"1e3", 0},    {"99999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseAttesaAccesso(c.text);
    if (c.seconds == 0) {
      ASSERT_FALSE(r);
      // rfind from position 0 can match only at the start, so this is a prefix test; the rest of
      // the message may vary.
      EXPECT_EQ(r.error().message().rfind("--attesa-accesso non valido: \"" + std::string(c.text) + "\"", 0), 0u)
          << r.error().message();
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->count(), c.seconds);
    }
  }
}

// The time the person has, as they read it, and the choice they make.
TEST(Accesso, WhatThePersonReads) {
  // Whole minutes are told in minutes and other times in seconds: 180 reads "3 minuti", 90 stays
  // "90 secondi", 61 stays "61 secondi". One of either takes the singular.
  struct Case {
    ModoAccesso m;
    long long seconds;
    const char* parts[3];
  } cases[] = {
      {ModoAccesso::Spid, 180, {"Accesso con SPID: ", "«Entra con SPID»", "entro 3 minuti."}},
      {ModoAccesso::Cie, 90, {"Accesso con CIE: ", "«Entra con CIE»", "entro 90 secondi."}},
      {ModoAccesso::Spid, 60, {"SPID", "gestore di identità digitale", "entro 1 minuto."}},
      {ModoAccesso::Cie, 1, {"CIE", "Carta d'Identità Elettronica", "entro 1 secondo."}},
      {ModoAccesso::Spid, 61, {"SPID", "chiudere la finestra annulla", "entro 61 secondi."}},
  };
  for (const auto& c : cases) {
    const std::string text = istruzioniAccesso(c.m, std::chrono::seconds(c.seconds));
    for (const char* part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

#if !defined(_WIN32) && !defined(__APPLE__)
TEST(Accesso, AWindowNeedsADisplay) {
  struct Case {
    const char* display;  // nullptr: unset
    const char* wayland;
    bool shown;
  } cases[] = {
      {nullptr, nullptr, false},
      {"", "", false},
      {":0", nullptr, true},
      {nullptr, "wayland-0", true},
  };
  const char* keptDisplay = std::getenv("DISPLAY");
  const char* keptWayland = std::getenv("WAYLAND_DISPLAY");
  // Copied, since the setenv calls below may invalidate getenv's pointers. An empty optional keeps
  // unset apart from set to "", so the restore at the end puts back the same state.
  const std::optional<std::string> display = keptDisplay ? std::optional<std::string>(keptDisplay) : std::nullopt;
  const std::optional<std::string> wayland = keptWayland ? std::optional<std::string>(keptWayland) : std::nullopt;
  auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
  for (const auto& c : cases) {
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    // Credentials need no window, so this holds in the rows without a display too.
    EXPECT_TRUE(checkDisplay(ModoAccesso::Credenziali));
    for (ModoAccesso m : {ModoAccesso::Spid, ModoAccesso::Cie}) {
      auto s = checkDisplay(m);
      // Not a fatal check: leaving here would skip the restore of the two variables.
      EXPECT_EQ(s.has_value(), c.shown);
      if (!s) {
        EXPECT_EQ(s.error().message().rfind(std::string("l'accesso con ") + modoAccessoName(m), 0), 0u)
            << s.error().message();
      }
    }
  }
  set("DISPLAY", display ? display->c_str() : nullptr);
  set("WAYLAND_DISPLAY", wayland ? wayland->c_str() : nullptr);
}
#endif

}  // namespace
}  // namespace vesmo
