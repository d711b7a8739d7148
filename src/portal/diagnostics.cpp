/*
 * Saves the page of a failed operation as a folder of three files and keeps the number and size of
 * such folders bounded. Vesmo::snapshot hands the tab, the error and the two secrets to take(),
 * which masks the live page in place, then reads and shoots it, and touches the disk only once all
 * of that is in hand. The masking has to come first because both the HTML and the picture show the
 * page as the script left it. The name built by folderName() is also what snapshotName()
 * recognises and prune() sorts by, so its shape must change in all three together.
 */
#include "portal/diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "browser/actions.h"
#include "platform/private_files.h"
#include "portal/session.h"

namespace vesmo::diagnostics {

namespace fs = std::filesystem;
using browser::Json;

namespace {

// kMaskScript spells out the same eight asterisks as a literal of its own; change both together.
constexpr const char* kMask = "********";

// Empties, in the page, every password field and every field whose value
// (property or attribute) holds one of the secrets, in the document and in
// its same-origin frames, and masks the secrets in the document's text.
// Gives the number of fields and texts changed. %SECRETS% is a
// JSON array literal.
constexpr const char* kMaskScript = R"JS(((secrets) => {
  // Waits of the operation that gave up on its deadline stop here.
  const waits = window[Symbol.for('vesmo.waits')];
  if (waits) for (const stop of Array.from(waits.values())) { try { stop(); } catch (e) {} }
  let n = 0;
  const holds = (v) => typeof v === 'string' && secrets.some((s) => s !== '' && v.includes(s));
  const scrub = (doc) => {
    for (const el of doc.querySelectorAll('input, textarea, select')) {
      const pw = (el.getAttribute('type') || '').toLowerCase() === 'password';
      if (!pw && !holds(el.value) && !holds(el.getAttribute('value')) && !holds(el.textContent)) continue;
      if (el.tagName === 'SELECT') { el.selectedIndex = -1; } else { el.value = ''; }
      if (el.hasAttribute('value')) el.setAttribute('value', '');
      if (el.tagName === 'TEXTAREA') el.textContent = '';
      n++;
    }
    for (const f of doc.querySelectorAll('iframe, frame')) {
      try { if (f.contentDocument) scrub(f.contentDocument); } catch (e) {}
    }
  };
  scrub(document);
  // A secret the page repeats as text (a summary, a greeting) is masked too.
  const texts = (node) => {
    for (const c of Array.from(node.childNodes)) {
      if (c.nodeType !== 3) { texts(c); continue; }
      let v = c.nodeValue;
      for (const s of secrets) if (s !== '' && v.includes(s)) v = v.split(s).join('********');
      if (v !== c.nodeValue) { c.nodeValue = v; n++; }
    }
  };
  texts(document);
  if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
  return n;
})(%SECRETS%))JS";

// outerHTML leaves the doctype out, so it is serialised apart and put in front. The outer
// parentheses make the braces an object literal rather than a block.
constexpr const char* kPageScript = R"JS(({
  url: String(document.location),
  title: String(document.title),
  html: (document.doctype ? new XMLSerializer().serializeToString(document.doctype) + '\n' : '') +
        (document.documentElement ? document.documentElement.outerHTML : ''),
}))JS";

// Decides which entries prune() may delete, so loosening it widens what can be lost. By index:
// eight digits, T at 8, six digits, the dot at 15, three digits, Z at 19 and the dash at 20. A
// bare time without the dash has 20 characters and is refused.
bool snapshotName(const std::string& n) {
  // 20261215T223309.123Z-...
  if (n.size() < 21) return false;
  for (size_t i = 0; i < 20; i++) {
    char c = n[i];
    bool ok = i == 8 ? c == 'T' : i == 15 ? c == '.' : i == 19 ? c == 'Z' : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return n[20] == '-';
}

// The iterator does not follow directory links by default, and links to files are left out
// explicitly because is_regular_file looks through them. What a link points to therefore adds
// nothing.
std::uintmax_t folderBytes(const fs::path& p) {
  std::error_code ec;
  std::uintmax_t total = 0;
  for (fs::recursive_directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  return total;
}

Status writeFile(const std::string& path, const std::string& bytes) {
  auto f = os::createExclusive(path);
  if (!f) return std::unexpected(f.error());
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), *f) == bytes.size();
  // The call stands to the left of && so that flush and close still run after a short write. A
  // full disk may show only at one of these two.
  ok = std::fflush(*f) == 0 && ok;
  ok = std::fclose(*f) == 0 && ok;
  if (!ok) return failf("scrittura di {} non riuscita", path);
  return {};
}

// A new folder of root named for now and the operation (a number is added
// when the name is taken).
Result<std::string> newFolder(const std::string& root, const std::string& operation) {
  if (auto s = os::ensurePrivateDir(root); !s) return std::unexpected(s.error());
  const std::string base = folderName(std::chrono::system_clock::now(), operation);
  for (int i = 1; i < 100; i++) {
    std::string p = (fs::path(root) / (i == 1 ? base : fmt::format("{}-{}", base, i))).string();
    std::error_code ec;
    // create_directory gives false without an error when the folder is already there, and the loop
    // then tries the next name: base, base-2, up to base-99. Creating is itself the test, so two
    // runs in the same millisecond do not share a folder.
    if (fs::create_directory(p, ec)) {
      if (auto s = os::ensurePrivateDir(p); !s) return std::unexpected(s.error());
      return p;
    }
    if (ec) return failf("creazione della cartella {} non riuscita: {}", p, ec.message());
  }
  return failf("nessun nome libero per la cartella in {}", root);
}

}  // namespace

// Fields are zero-padded to fixed widths, which makes the order of names the order of times. The
// operation is filtered byte by byte, so "a/b" becomes "a-b" and a two-byte UTF-8 letter becomes
// two dashes.
std::string folderName(std::chrono::system_clock::time_point t, const std::string& operation) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss hms{ms - day};
  std::string op;
  for (char c : operation) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    op.push_back(keep ? c : '-');
  }
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:03}Z-{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count(), op);
}

std::string maskSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    // The search resumes after the mask just written; resuming at p would find a secret made of
    // asterisks inside the mask without end.
    for (size_t p = text.find(s); p != std::string::npos; p = text.find(s, p + std::strlen(kMask))) {
      text.replace(p, s.size(), kMask);
    }
  }
  return text;
}

void prune(const std::string& root, const Retention& keep, const std::string& newest) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (snapshotName(it->path().filename().string())) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  // Compared by name, not by position, so the newest folder is recognised even when the clock was
  // set back and it does not sort first.
  const fs::path kept = fs::path(newest).filename();
  // Newest first: once one folder is over a limit, every older one goes.
  int count = 0;
  std::uintmax_t bytes = 0;
  bool full = false;
  for (const auto& p : found) {
    bool isNewest = p.filename() == kept;
    bool link = fs::is_symlink(fs::symlink_status(p, ec));
    std::uintmax_t size = link ? 0 : folderBytes(p);
    // count leaves the newest out, hence the + 1 for its place: with keep.count 3, two others stay
    // and the next meets 2 + 1 >= 3. Once full is set it stays set, so a small old folder is not
    // kept after a larger, more recent one went.
    full = full || (!isNewest && (count + 1 >= keep.count || bytes + size > keep.bytes));
    if (isNewest || !full) {
      if (!isNewest) count++;
      bytes += size;
      continue;
    }
    // remove_all deletes a link itself, not its target. A failure is ignored, and the folder is
    // simply met again at the next prune.
    fs::remove_all(p, ec);
  }
}

Result<std::string> take(browser::Tab& tab, const std::string& root, const Failure& failure,
                         const std::vector<std::string>& secrets, const Retention& keep, Duration limit) {
  auto [ctx, release] = withTimeout(Context::background(), limit);
  CancelOnExit releaseOnExit(release);
  auto b = tab.browser();
  if (!b || b->lifetime()->done()) return fail("browser non più disponibile");
  auto page = tab.page(ctx);
  if (!page) return std::unexpected(page.error());

  // Nothing is read from the page before its secrets are gone.
  Json list = Json::array();
  for (const auto& s : secrets) list.push_back(s);
  std::string mask = kMaskScript;
  // dump() escapes quotes and backslashes, so a secret containing them is still one JavaScript
  // string. 9 is the length of the placeholder.
  mask.replace(mask.find("%SECRETS%"), 9, list.dump());
  if (auto m = browser::evaluate(ctx, tab, mask); !m) {
    return fail(Error::wrapPrefix("mascheramento dei dati riservati non riuscito: ", m.error()));
  }

  auto info = browser::evaluate(ctx, tab, kPageScript);
  if (!info) return fail(Error::wrapPrefix("lettura della pagina non riuscita: ", info.error()));
  // A missing or non-string value gives an empty string. The text is masked here as well because
  // the script changes form fields and text nodes, not other attributes such as a link's address.
  auto text = [&](const char* k) {
    auto it = info->find(k);
    return it != info->end() && it->is_string() ? maskSecrets(it->get<std::string>(), secrets) : std::string();
  };

  // The whole page when it is not too tall, else what is in view.
  Json shot = {{"format", "png"}};
  if (auto m = (*page)->call(ctx, "Page.getLayoutMetrics"); m && m->contains("cssContentSize")) {
    const Json& size = (*m)["cssContentSize"];
    double w = size.value("width", 0.0), h = size.value("height", 0.0);
    // Both sides must fit: 1280 by 3900 is shot whole, 1280 by 4100 as the viewport. Without
    // metrics no clip is set either, and the clip is what the test below looks for.
    if (w >= 1 && h >= 1 && h <= kFullPageMaxHeight && w <= kFullPageMaxHeight) {
      shot["captureBeyondViewport"] = true;
      shot["clip"] = {{"x", 0}, {"y", 0}, {"width", w}, {"height", h}, {"scale", 1}};
    }
  }
  Result<Json> png = fail("schermata non tentata");
  if (shot.contains("clip")) {
    // A page that never paints again holds a full-page shot: then only the
    // viewport, within what is left.
    auto [fctx, frelease] = withTimeout(ctx, limit / 3);
    CancelOnExit releaseFull(frelease);
    png = (*page)->call(fctx, "Page.captureScreenshot", shot);
  }
  // png starts as a failure, so this runs both when no full shot was tried and when it failed.
  // With the default limit of 5 seconds the full shot gets at most about 1.7, which leaves time
  // for this one.
  if (!png) png = (*page)->call(ctx, "Page.captureScreenshot", Json{{"format", "png"}});
  if (!png) return fail(Error::wrapPrefix("schermata non riuscita: ", png.error()));
  auto data = png->find("data");
  if (data == png->end() || !data->is_string()) return fail("schermata non riuscita: nessun dato");
  auto bytes = decodeBase64(data->get<std::string>());
  if (!bytes) return fail(Error::wrapPrefix("schermata non riuscita: ", bytes.error()));

  // "ora" is the first 20 characters of a folder name, the time up to the Z. The clock is read
  // again for the folder, so the two may differ slightly.
  Json note = {
      {"ora", folderName(std::chrono::system_clock::now(), "").substr(0, 20)},
      {"operazione", failure.operation},
      {"passo", maskSecrets(failure.step, secrets)},
      {"errore", maskSecrets(failure.error, secrets)},
      {"url", text("url")},
      {"titolo", text("title")},
  };

  auto folder = newFolder(root, failure.operation);
  if (!folder) return std::unexpected(folder.error());
  Status w = writeFile(*folder + "/pagina.png", *bytes);
  if (w) w = writeFile(*folder + "/pagina.html", text("html"));
  // The replace handler puts a substitute for invalid UTF-8 in an error text or title, where
  // dump() would otherwise throw.
  if (w) w = writeFile(*folder + "/nota.json", note.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  // A failed write skips the ones after it, and the partly filled folder is taken away again.
  if (!w) {
    std::error_code ec;
    fs::remove_all(*folder, ec);
    return std::unexpected(w.error());
  }
  // Pruning comes last, so a snapshot that could not be written costs no older one.
  prune(root, keep, *folder);
  return *folder;
}

}  // namespace vesmo::diagnostics

namespace vesmo {

// Best effort: with no folder set or no browser it does nothing, and a snapshot that fails is only
// logged, so the caller goes on with its own error either way.
void Vesmo::snapshot(const char* operation, const Error& error) {
  if (DiagnosticaDir.empty() || !tab || !tab->browser()) return;
  auto log = logger::Module(Logme, diagnostics::kFolderName);
  const std::string step = tab->failedStep();
  auto folder = diagnostics::take(*tab, DiagnosticaDir, {operation, step, error.message()},
                                  {Credentials.Password, Credentials.Pin}, DiagnosticaKeep);
  if (!folder) {
    log->warn().err(folder.error()).msgf("istantanea della pagina non salvata (operazione {})", operation);
    return;
  }
  log->error().msgf("istantanea della pagina salvata in {} (operazione {}, passo: {})", *folder, operation,
                    step.empty() ? "non indicato" : step);
}

}  // namespace vesmo
