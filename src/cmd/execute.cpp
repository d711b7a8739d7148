// Start-up: parse the command line into the flag variables, run the root's
// pre-run step, then the chosen command's run step.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <map>

#include "build_info.h"
#include "cmd/cmd.h"
#include "cmd/commands.h"
#include "cmd/credenziali_cmd.h"
#include "cmd/sessione_cmd.h"
#include "logger/log_file.h"
#include "logger/logger.h"
#include "logger/secrets.h"
#include "platform/os.h"
#include "platform/paths.h"
#include "portal/kept_session.h"

namespace vesmo::cmd {

namespace {

struct Bound {
  const FlagDef* def;
  CLI::Option* option;
};

// The parser's view of the tree: one CLI::App per command, carrying the
// command's own flags and the persistent flags of its ancestors.
class Parser {
 public:
  explicit Parser(Command& root) : app_("vesmo", "vesmo") {
    app_.set_help_flag("-h,--help");
    declare(root, app_);
  }

  CLI::App& app() { return app_; }

  // The deepest command the parser got to (the root when none).
  Command* selected() const {
    const CLI::App* a = &app_;
    while (!a->get_subcommands().empty()) a = a->get_subcommands().front();
    return commands_.at(a);
  }

  // Copies what the command line gave, from the root down to the chosen
  // command, into the flag variables.
  Status apply() const {
    std::vector<const CLI::App*> chain{&app_};
    while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
    for (const auto* a : chain) {
      for (const auto& b : bound_.at(a)) {
        if (b.option->count() == 0) continue;
        const std::string& raw = b.option->results().back();
        if (b.def->text != nullptr) {
          *b.def->text = raw;
        } else {
          auto v = parseBool(raw);
          if (!v) return failf("invalid argument {} for \"--{}\" flag: {}", quote(raw), b.def->info.name, v.error());
          *b.def->boolean = *v;
        }
      }
    }
    return {};
  }

 private:
  void declare(Command& c, CLI::App& a) {
    commands_[&a] = &c;
    auto& bound = bound_[&a];
    for (const FlagDef* f : c.flags()) {
      std::string names = "--" + f->info.name;
      if (f->info.shorthand != 0) names = std::string("-") + f->info.shorthand + "," + names;
      CLI::Option* o = f->info.kind == FlagKind::Text ? a.add_option(names) : a.add_flag(names);
      o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      if (f->info.hidden) o->group("");
      bound.push_back({f, o});
    }
    if (c.takesArgs) a.add_option("args", c.args);
    if (!c.children.empty()) a.require_subcommand(0, 1);
    for (auto& child : c.children) declare(*child, *a.add_subcommand(child->name(), child->shortHelp));
  }

  CLI::App app_;
  std::map<const CLI::App*, Command*> commands_;
  std::map<const CLI::App*, std::vector<Bound>> bound_;
};

// Every flag of the tree, once per name.
void collectFlags(const Command& c, FlagList& out) {
  auto add = [&](const FlagSet& set) {
    for (const auto& f : set) {
      bool seen = false;
      for (const auto& o : out) seen = seen || o.name == f.info.name;
      if (!seen) out.push_back(f.info);
    }
  };
  add(c.local);
  add(c.persistent);
  for (const auto& ch : c.children) collectFlags(*ch, out);
}

// What the parser reports; usage of the root only when the root's own flags
// failed.
int parseFailure(const CLI::ParseError& e, Parser& p, Io io) {
  Command* failing = p.selected();
  std::string message = e.what();
  bool flagError = true;
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    auto extras = p.app().remaining(true);
    if (!extras.empty()) {
      const std::string& x = extras.front();
      if (x.size() > 1 && x[0] == '-') {
        message = fmt::format("unknown flag: {}", x);
      } else {
        flagError = false;
        message = failing->children.empty()
                      ? fmt::format("unexpected argument {} for {}", quote(x), quote(failing->path()))
                      : fmt::format("unknown command {} for {}", quote(x), quote(failing->path()));
      }
    }
  }
  say(io.err, fmt::format("Error: {}\n", message));
  if (failing->parent == nullptr && flagError) {
    say(io.err, usageText(*failing));
  } else {
    say(io.err, fmt::format("Run '{} --help' for usage.\n", failing->path()));
  }
  return 1;
}

// The root's pre-run step, before the run step of every command.
void preRun(Vesmo& s, const FlagValues& v, const Command& c, const std::vector<std::string>& argv) {
  s.Config.Headless = v.headless;
  logger::setGlobalLevel(v.debug ? logger::Level::Debug : logger::Level::Info);
  const std::string name = c.name();
  if (name == "log" || name == "version" || name == "self-update") return;
  // However the command line is masked below, its secrets never reach a line.
  logger::hideSecret(v.password);
  logger::hideSecret(v.pin);
  if (s.Logme) {
    s.Logme->info().msgf("vesmo {} compiled with {} on {}/{}", build::kVersion, build::kCompiler, os::osName(),
                         os::archName());
    s.Logme->debug().msgf("comando: {}", filterHiddenArgs(c.flagList(), argv));
  }
  s.Credentials.Username = v.username;
  s.Credentials.Password = v.password;
  s.Credentials.Pin = v.pin;
}

// --accesso and --attesa-accesso as the session record keeps them; a sign-in
// in a window on a machine without a display is refused here, at once.
Result<accessoParams> accessoFromFlags(const std::string& modo, const std::string& attesa) {
  auto m = parseModoAccesso(modo);
  if (!m) return std::unexpected(m.error());
  auto a = parseAttesaAccesso(attesa);
  if (!a) return std::unexpected(a.error());
  if (auto d = checkDisplay(*m); !d) return std::unexpected(d.error());
  return accessoParams{*m, *a};
}

int executeTree(Vesmo& session, const std::vector<std::string>& argv, Io io, const Operations& ops) {
  FlagValues values;
  session.Out = io.out;  // listings print where the command's output goes
  session.Err = io.err;  // and what the person must do in a window, where its errors go
  auto root = buildTree(values, session, io, ops);
  Parser parser(*root);

  FlagList all;
  collectFlags(*root, all);
  all.push_back(FlagInfo{"help", 'h', FlagKind::Bool, false});
  std::vector<std::string> args;
  size_t terminator = std::string::npos;
  if (!argv.empty()) {
    args = normalizeArgs(all, std::vector<std::string>(argv.begin() + 1, argv.end()), &terminator);
  }
  // What follows "--" is never a flag: it is kept from the parser (which
  // would hand it to the parent command as flags) and given to the command
  // as arguments.
  std::vector<std::string> afterFlags;
  if (terminator != std::string::npos) {
    afterFlags.assign(args.begin() + static_cast<std::ptrdiff_t>(terminator) + 1, args.end());
    args.resize(terminator);
  }
  std::reverse(args.begin(), args.end());  // the parser takes them last first

  try {
    parser.app().parse(args);
  } catch (const CLI::CallForHelp&) {
    say(io.out, helpText(*parser.selected()));
    return 0;
  } catch (const CLI::ParseError& e) {
    return parseFailure(e, parser, io);
  }

  Command* c = parser.selected();
  if (!afterFlags.empty()) {
    if (!c->takesArgs) {
      say(io.err, fmt::format("Error: unexpected argument {} for {}\nRun '{} --help' for usage.\n",
                              quote(afterFlags[0]), quote(c->path()), c->path()));
      return 1;
    }
    c->args.insert(c->args.end(), afterFlags.begin(), afterFlags.end());
  }
  if (auto st = parser.apply(); !st) {
    say(io.err, fmt::format("Error: {}\n", st.error()));
    if (c->parent == nullptr) say(io.err, usageText(*c));
    return 1;
  }
  if (!c->run) {  // the root alone
    say(io.out, helpText(*c));
    return 0;
  }
  preRun(session, values, *c, argv);
  if (c->portal) {
    // How the command signs in, checked before any browser starts.
    auto accesso = accessoFromFlags(values.accesso, values.attesaAccesso);
    if (!accesso) {
      (void)refuseCredentials(session, io, accesso.error(), "accesso non possibile");
      return 1;
    }
    session.Accesso = *accesso;
    // The one place where every portal command gets its password and PIN;
    // with SPID or CIE the person signs in and none is needed.
    if (accesso->Modo == ModoAccesso::Credenziali) {
      auto found = findCredentials({values.username, values.password, values.pin, values.credenzialiStdin},
                                   ops.credentialSources);
      if (!found) {
        (void)refuseCredentials(session, io, found.error(), "credenziali non trovate");
        return 1;
      }
      session.Credentials = std::move(*found);
    }
    auto keep = sessioneWanted(values.sessione, os::getEnv(kSessioneSetting));
    if (!keep) {
      say(io.err, fmt::format("Errore: {}\n", keep.error().message()));
      return 1;
    }
    if (*keep && !openSessione(session, values, io)) return 1;
  }
  return c->run() ? 0 : 1;
}

}  // namespace

int execute(Vesmo& session, const std::vector<std::string>& argv, Io io, const Operations& ops) {
  // Nothing below is expected to throw (parse errors are caught where they
  // arise); this keeps a library surprise from ending the process abnormally.
  try {
    return executeTree(session, argv, io, ops);
  } catch (const std::exception& e) {
    say(io.err, fmt::format("Error: {}\n", e.what()));
    return 1;
  }
}

int Execute(int argc, char** argv) {
  Vesmo session;
  session.Logme = logger::InitLogger("vesmo", true);
  // Snapshots of failed pages lie beside the log, only when the log's
  // folder is safe.
  if (auto log = logger::CheckedLogPath("vesmo")) {
    session.DiagnosticaDir = path::join({path::dir(*log), diagnostics::kFolderName});
  }
  return execute(session, std::vector<std::string>(argv, argv + argc));
}

}  // namespace vesmo::cmd
