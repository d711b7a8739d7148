// The consultation pages' search form and result table, as the page flow
// drives them: the probe for the search page it knows, one search of a date
// window, and the reading of every result page.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "browser/tab.h"
#include "invoices/fatture.h"
#include "invoices/search_windows.h"
#include "logger/logger.h"

namespace vesmo {

// The step of the probe, as the warning and the snapshot name it.
inline constexpr const char* kProbeStep = "riconoscimento della pagina di ricerca";

// Looks, until probeLimit has passed, for the search page the flow knows in
// the page in view. Gives "" once it is there, else the names of what it
// lacks; an error only when the run itself has ended.
Result<std::string> probeSearchPage(const ContextPtr& c, browser::Tab& t, Duration probeLimit);

// Loads the search page in view again from the server and waits, within
// stepLimit, for its reset button: the next search starts from an empty
// page, with no rows of the one before.
Status reopenSearchPage(const ContextPtr& c, browser::Tab& t, Duration stepLimit);

// One search of the page in view, for the dates of `w` and the type and
// date kind of `sp`: every result page read, with the total the page says
// it found. The result table has stepLimit to show.
Result<WindowList<dettaglioLink>> searchOnPage(const logger::LoggerPtr& log, const ContextPtr& c, browser::Tab& t,
                                               const searchParams& sp, const DateWindow& w, Duration stepLimit);

}  // namespace vesmo
