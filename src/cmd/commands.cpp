// The command tree of vesmo: every command with its flags and its run step.
#include "cmd/commands.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/context.h"
#include "base/unicode.h"
#include "build_info.h"
#include "cmd/clients_cmd.h"
#include "cmd/corrispettivi_cmd.h"
#include "cmd/credenziali_cmd.h"
#include "cmd/flag_groups.h"
#include "cmd/log_viewer.h"
#include "cmd/massivi_cmd.h"
#include "cmd/sessione_cmd.h"
#include "platform/os.h"
#include "selfupdate/selfupdate.h"

namespace vesmo::cmd {

// Inside the lambda the name runLog alone would find the member being initialised; cmd:: selects
// the free function.
Operations::Operations()
    : runSelfUpdate(selfupdate::runSelfUpdate),
      runLog([](bool gui, bool pretty, std::FILE* out) { return cmd::runLog(gui, pretty, out); }) {}

// Empty parts are left out: type "incaricato" with only Incaricante "X" set gives "incaricato,
// incaricante: X".
std::string workingUserSummary(const utenzaParams& u) {
  std::string s = u.TipoUtenza;
  if (!u.Incaricante.empty()) s += ", incaricante: " + u.Incaricante;
  if (!u.Opera.empty()) s += ", opera: " + u.Opera;
  if (!u.CfDelegante.empty()) s += ", delegante: " + u.CfDelegante;
  return s;
}

std::string setPathTARVIKWork(path::Flavor flavor, const std::string& root) {
  return path::join(flavor, {root, "TARVIK"});
}

std::string setPathTARVIKWork() { return setPathTARVIKWork(path::kNative, rootPath()); }

// The flags point into `v`, and the run steps hold `v`, `s` and `ops` by reference, so these must
// outlive the returned tree; `io` is copied. The run steps read `v` when they are called, not
// while the tree is built, so the flag values must be in place before a run step starts.
std::unique_ptr<Command> buildTree(FlagValues& v, Vesmo& s, Io io, const Operations& ops) {
  auto root = command("vesmo", "vesmo");
  // `r` stays valid after the return: handing over the unique_ptr does not move the Command it
  // owns. The help command relies on this.
  Command* r = root.get();

  // Persistent flags of the root: accepted by every command.
  r->persistent.push_back(textFlag("username", 'u', "`username`", &v.username));
  r->persistent.push_back(textFlag("password", 'p', "`password`", &v.password));
  r->persistent.push_back(textFlag("pin", 'c', "`pin`", &v.pin));
  r->persistent.push_back(boolFlag("credenziali-stdin", 0,
                                   "legge password e PIN da standard input, due righe (senza eco da un terminale)",
                                   &v.credenzialiStdin));
  addFlagsAccesso(r->persistent, v);
  r->persistent.push_back(sessioneFlag(v));
  // The last two arguments are the default and the hidden mark: these three switches are hidden,
  // and only headless starts from true.
  r->persistent.push_back(boolFlag("debug", 0, "stampa alcuni log", &v.debug, false, true));
  r->persistent.push_back(boolFlag("tarvik", 0, "chiamata da tarvik", &v.tarvik, false, true));
  r->persistent.push_back(boolFlag("headless", 0, "apre browser con interfaccia nascosta", &v.headless, true, true));

  // estrai PATH...: the XML of signed invoices, no portal needed.
  {
    auto c = command("estrai [file .p7m | cartella | archivio .zip]...",
                     "estrae l'XML dalle fatture firmate (.p7m) di file, cartelle o archivi zip");
    Command* e = c.get();
    e->takesArgs = true;
    e->local.push_back(boolFlag("allegati", 0, "scrive anche gli allegati di ogni fattura letta accanto al suo XML",
                                &v.allegati));
    // Captures the command by pointer so that the arguments are read at run time; they are still
    // empty here. The pointer survives the move of `c` into the tree, which transfers ownership
    // and leaves the object where it is.
    e->run = [e, &v, &s, io, &ops]() { return ops.Estrai(s, e->args, io.out, v.allegati); };
    r->add(std::move(c));
  }

  // stampa PATH...: invoices to PDF, no portal needed.
  {
    auto c = command("stampa [file .xml o .p7m | cartella | archivio .zip]...",
                     "crea il PDF leggibile delle fatture elettroniche di file, cartelle o archivi zip");
    Command* e = c.get();
    e->takesArgs = true;
    e->run = [e, &s, io, &ops]() { return ops.Stampa(s, e->args, io.out); };
    r->add(std::move(c));
  }

  // fatture
  {
    auto c = command("fatture", "scarica le fatture e i metadati");
    addFlagsUtenza(c->local, v);
    addFlagsSearch(c->local, v);
    addFlagsDownload(c->local, v);
    c->local.push_back(boolFlag("transfrontaliere", 't', "fatture transfrontaliere", &v.transfrontaliere));
    c->local.push_back(boolFlag("pbar", 0, "visualizza barra di progressione nello scarico delle fatture", &v.pbar));
    c->local.push_back(boolFlag("api", 0, "scarica le fatture tramite gli endpoint API", &v.api));
    c->local.push_back(boolFlag("xml", 0, "aggiunge all'archivio l'XML estratto da ogni fattura firmata (.p7m)",
                                &v.xml));
    c->local.push_back(boolFlag("pdf", 0,
                                "aggiunge all'archivio il PDF leggibile di ogni fattura (e l'XML delle firmate, "
                                "come --xml)",
                                &v.pdf));
    c->local.push_back(boolFlag("allegati", 0, "aggiunge all'archivio gli allegati di ogni fattura", &v.allegati));
    c->local.push_back(boolFlag("solo-nuove", 0,
                                "scarica solo le fatture non ancora registrate per l'utenza di lavoro (vedi registro)",
                                &v.soloNuove));
    addFlagsClienti(c->local, v);
    c->portal = true;
    // Copies the flags into the session first, then takes one of two ways: a run over the clients
    // file when --clienti is given, otherwise a single download. Both start from the same session
    // settings, so a new option belongs above the branch.
    c->run = [&v, &s, io, &ops]() -> Status {
      copyUtenza(v, s);
      copySearch(v, s);
      s.SearchParams.Transfrontaliere = v.transfrontaliere;
      s.Config.ProgressBar = v.pbar;
      // --pdf implies --xml: with --pdf alone both XML and PDF are set.
      s.Config.XML = v.xml || v.pdf;
      s.Config.PDF = v.pdf;
      s.Config.Allegati = v.allegati;
      // One printer for the whole command; its browser starts with the
      // first invoice it prints.
      if (v.pdf) s.Printer = std::make_shared<print::Printer>();
      // Releases the session's share of the printer on every return, errors included. The session
      // outlives this step and would otherwise keep holding the printer. Without --pdf the reset
      // does nothing.
      struct DropPrinter {
        Vesmo& s;
        ~DropPrinter() { s.Printer.reset(); }
      } dropPrinter{s};
      s.Config.SoloNuove = v.soloNuove;
      s.Config.Tarvik = v.tarvik;
      // The flag's value goes in before defaultWorkDir is called; in the opposite order this
      // assignment would overwrite a folder set there.
      s.DownloadParams.WorkDir = v.workdir;
      defaultWorkDir(v, s);
      if (!v.clienti.empty()) {
        // Copied so that the job and the check below hold the value itself and not a reference to
        // the flags.
        const bool api = v.api;
        // The values are matched to the fields of ClientsCommand by position. The first two are
        // both strings, so swapping them would still compile.
        ClientsCommand cc{v.clienti,
                          v.output,
                          anyWorkingUserFlag(v),
                          ClientsReport::Invoices,
                          {kFattureTimeout},
                          [&ops, api](Vesmo& session, const Cliente&) { return ops.FattureForClient(session, api); },
                          [&s, api] {
                            auto log = logger::Module(s.Logme, "clienti");
                            if (auto st = checkSearchDates(log, s.SearchParams); !st) return st;
                            return checkFattureSearch(log, s.SearchParams, api);
                          }};
        return runClientsCommand(s, cc, ops, io);
      }
      // Reached only without --clienti. Whatever value --output has is then refused before the
      // download starts, "json" included.
      if (!v.output.empty()) return fail("--output vale solo con --clienti");
      return ops.ScaricaFatture(s, v.api);
    };
    r->add(std::move(c));
  }

  // corrispettivi (corrispettivi_cmd.cpp)
  addCorrispettivi(*r, v, s, io, ops);

  // log
  {
    auto c = command("log", "Visualizza log");
    c->local.push_back(boolFlag("gui", 0, "visualizza log in una finestra grafica", &v.gui));
    c->local.push_back(boolFlag("pretty", 0, "visualizza log con formattazione colorata nel terminale", &v.pretty));
    c->run = [&v, io, &ops]() { return ops.runLog(v.gui, v.pretty, io.out); };
    r->add(std::move(c));
  }

  // login
  {
    auto c = command("login", "test login");
    c->portal = true;
    c->run = [&s, io, &ops]() -> Status {
      // A failed login returns here, so the OK line is printed only after a successful one.
      if (auto st = ops.CheckLogin(s); !st) return st;
      say(io.out, fmt::format("login OK: {}\n", s.Credentials.Username));
      return {};
    };
    r->add(std::move(c));
  }

  // massivi, richiesta, risposta (massivi_cmd.cpp)
  addMassivi(*r, v, s, io, ops);

  // registro: what the register of the work directory holds, no portal
  // needed.
  {
    auto c = command("registro", "elenca le fatture registrate nel registro della cartella di lavoro");
    c->local.push_back(textFlag("cliente", 0, "`codice` fiscale o partita IVA del cliente: solo le sue fatture",
                                &v.cliente));
    // The list of accepted values in the help is built from `tipologie` while the tree is built,
    // so it follows changes to that map.
    c->local.push_back(textFlag("tipologia", 0,
                                fmt::format("solo le fatture di questa tipologia: {}", FormatStringMap(tipologie)),
                                &v.filtroTipologia));
    c->local.push_back(textFlag("dalladata", 0, "`gg/mm/aaaa` dalla data (data della fattura)", &v.dalladata));
    c->local.push_back(textFlag("alladata", 0, "`gg/mm/aaaa` alla data (data della fattura)", &v.alladata));
    c->local
        .push_back(textFlag("righe", 0,
                            "'fattura' (default) una riga per fattura, 'aliquota' una riga per aliquota IVA o natura",
                            &v.righe));
    // Bound to the same variable as --output of self-update and of the utenza listings, where it
    // means a file name or a display format. Each run step reads it in its own way, so a changed
    // default here would touch them too.
    c->local.push_back(textFlag("output", 0,
                                "Formato output. Default visualizza tabella, 'csv', 'xlsx' o 'json' crea un file nel "
                                "formato indicato in VESMO/registro e stampa il percorso.",
                                &v.output));
    c->local.push_back(textFlag("workdir", 0, "`path` di lavoro", &v.workdir));
    addRegistroCorrispettiviFlags(c->local, v);
    c->run = [&v, &s, io, &ops]() -> Status {
      s.DownloadParams.WorkDir = v.workdir;
      defaultWorkDir(v, s);
      // Built after defaultWorkDir, so that the request carries the folder then held by the
      // session. The fields are filled by position and nearly all come from text flags, so a
      // changed order would not be caught by the compiler.
      registro::RegistroRequest r{
          s.DownloadParams.WorkDir, v.cliente, v.filtroTipologia, v.dalladata, v.alladata, v.output, v.righe};
      // Either switch leads to the takings side of the register; with neither, the request is
      // about invoices.
      if (v.corrispettivi || v.totali) return registroCorrispettivi(v, s, r, io, ops);
      return ops.Registro(s, r, io.out);
    };
    r->add(std::move(c));
  }

  // self-update
  {
    auto c = command("self-update [flags]", "aggiorna vesmo");
    c->local.push_back(textFlag("output", 0, "Salva il file di aggiornamento come `filename` (default: se stesso)",
                                &v.output));
    // An empty --output is passed on as it is; it stands for the default named in the flag's help.
    c->run = [&v, &ops]() { return ops.runSelfUpdate(Context::background(), v.output); };
    r->add(std::move(c));
  }

  // utenza and its listings
  {
    auto c = command("utenza", "test utenza");
    c->portal = true;
    // Persistent, so the three listings added below accept these flags as well without declaring
    // them.
    addFlagsUtenza(c->persistent, v);
    c->run = [&v, &s, io, &ops]() -> Status {
      // The flags must reach the session before the check, and the summary below reads the same
      // session fields.
      copyUtenza(v, s);
      if (auto st = ops.CheckUtenza(s); !st) return st;
      say(io.out, fmt::format("utenza OK: {}\n", workingUserSummary(s.Utenza)));
      return {};
    };
    // add() returns the command now owned by the tree. `c` is empty after the move, so the
    // listings are attached through `u`.
    Command* u = r->add(std::move(c));

    const char* listingOutput = "Formato output: 'table' (default) o 'json' per output JSON su stdout.";
    auto li = command("lista-incaricanti", "lista incaricanti");
    li->portal = true;
    li->local.push_back(textFlag("output", 0, listingOutput, &v.output));
    // Goes through the same CheckUtenza as the plain command; the switch set in Config tells the
    // listings apart. The user type is fixed here, and copyUtenza is not called as it is in the
    // parent's step.
    li->run = [&v, &s, &ops]() {
      // Only the exact text "json" turns JSON on; an empty value and "table" both leave it off.
      s.Config.OutputJSON = v.output == "json";
      s.Config.ListaIncaricanti = true;
      s.Utenza.TipoUtenza = "incaricato";
      return ops.CheckUtenza(s);
    };
    u->add(std::move(li));

    auto lu = command("lista-utenze", "lista utenze");
    lu->portal = true;
    lu->local.push_back(textFlag("output", 0, listingOutput, &v.output));
    // Unlike the other two listings, this one leaves the user type in the session as it finds it.
    lu->run = [&v, &s, &ops]() {
      s.Config.OutputJSON = v.output == "json";
      s.Config.ListaUtenze = true;
      return ops.CheckUtenza(s);
    };
    u->add(std::move(lu));

    auto oc = command("operacome", "lista opzioni opera come");
    oc->portal = true;
    oc->local.push_back(textFlag("output", 0, listingOutput, &v.output));
    oc->run = [&v, &s, &ops]() {
      s.Config.OutputJSON = v.output == "json";
      // Only the incaricante is taken from the flags here; the user type is fixed on the next
      // line.
      s.Utenza.Incaricante = v.incaricante;
      s.Utenza.TipoUtenza = "incaricato";
      s.Config.OperaCome = true;
      return ops.CheckUtenza(s);
    };
    u->add(std::move(oc));
  }

  addCredenzialiCommands(*r, v, s, io, ops);
  addLogout(*r, v, s, io, ops);

  // version
  {
    auto c = command("version", "visualizza la versione di vesmo");
    c->run = [io]() -> Status {
      say(io.out, fmt::format("vesmo {} compiled with {} on {}/{}\n", build::kVersion, build::kCompiler, os::osName(),
                              os::archName()));
      return {};
    };
    r->add(std::move(c));
  }

  // help [command]: the help of any command.
  {
    auto c = command("help [command]", "Help about any command");
    Command* h = c.get();
    h->takesArgs = true;
    // Walks down from the root, one argument per level: "help utenza operacome" goes from the root
    // to utenza and then to operacome. With no arguments the topic remains the root, whose help is
    // printed.
    h->run = [r, h, io]() -> Status {
      const Command* topic = r;
      for (const auto& a : h->args) {
        topic = topic->find(a);
        if (topic == nullptr) {
          // An unknown word at any level stops the walk. The usage shown is the root's, not that
          // of the last command found, and it goes to the error stream; the returned failure also
          // makes the command end in error.
          say(io.err, fmt::format("Unknown help topic {}\n{}", quote(a), usageText(*r)));
          return failf("argomento di aiuto sconosciuto: {}", quote(a));
        }
      }
      say(io.out, helpText(*topic));
      return {};
    };
    r->add(std::move(c));
  }

  // Must follow the last add to the root, since a later command would land out of order. Sorting
  // moves the owning pointers and not the commands, so the pointers captured by the run steps stay
  // valid. Only the root's children are sorted; those of utenza keep the order in which they were
  // added.
  std::sort(r->children.begin(), r->children.end(), [](const auto& a, const auto& b) { return a->name() < b->name(); });
  return root;
}

}  // namespace vesmo::cmd
