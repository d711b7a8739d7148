// The practice portal's REST services on the invoice store (invoices.h):
//
//   GET /cons/cons-services/rs/{fe|ft}/{emesse|ricevute|mc}/dal/DDMMYYYY/al/DDMMYYYY
//       [/ricerca/{emissione|ricezione}]  (the last part for fe/ricevute only,
//       and required there)
//     -> 200 {"fatture": [...], "totaleFatture": n, ...}; each invoice has
//        "tipoInvio" "FPR" and "idFattura" its id, so its download
//        identifier is "FPR<id>".
//   GET /cons/cons-services/rs/fatture/file/<identifier>?tipoFile=FILE_FATTURA|FILE_METADATI&download=1
//     -> 200 the invoice file (invoiceBytes) or its metadata (metadataXml),
//        with a Content-Disposition file name: the invoice's file name, and
//        "informazioni_associate.xml" for every metadata file. The invoice
//        file's knobs (invoices.h) change its type, name and bytes, or send
//        its first requests to the sign-in page (Invoice::signInAttempts).
//
// Both want the signed-in portal session, the x-token the web application
// was given and the B2B cookie value as x-b2bcookie (else 401). The web
// application (/cons/cons-web/) loads /cons/cons-web/sessione.js from the
// server on every load of its document: that load hands out the token (kept
// by the page in session or local storage) and the B2B cookie, and it is what
// keeps the portal session open: with RestKnobs::sessionLife set, both
// services answer 401 once that long has passed since the last load. A
// change of the #route reaches no server and keeps nothing open.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace vesmo::fakeportal {

inline constexpr const char* kRestPrefix = "/cons/cons-services/rs/";
inline constexpr const char* kSessionScriptPath = "/cons/cons-web/sessione.js";
inline constexpr const char* kTipoInvio = "FPR";

struct RestKnobs {
  // Where the web application keeps the token: "session" or "local"
  // storage, under this key; it appears this long after the page loads.
  std::string tokenStorage = "session";
  std::string tokenKey = "x-token";
  std::chrono::milliseconds tokenDelay{0};
  // The B2B cookie's name, and whether the page's script may read it.
  std::string b2bCookieName = "B2BCookie";
  bool b2bHttpOnly = false;
  // The portal session ends when the web application was not loaded from
  // the server for this long (0: never).
  std::chrono::milliseconds sessionLife{0};
  // The portal session also ends once it has let this many file requests
  // through since the web application was last loaded (0: never): the
  // moment it ends is then the same in every run.
  int filesPerLoad = 0;
  // The list answers this status with a short text instead (0: 200).
  int listStatus = 0;
  // The list answers 200 with this body instead of the reply (for replies
  // that do not read); used when listBodySet.
  bool listBodySet = false;
  std::string listBody;
  // The list that the portal could not give: the first N list requests
  // (-1: every one) answer 200 with no invoice and this message of
  // severity WARNING in "messages", as the portal does when its data are
  // momentarily out of reach; with `listWarningWithInvoices` the message
  // comes with the invoices instead. A list that finds nothing always says
  // "Documenti non trovati" (WARNING) there.
  std::string listWarning;
  int listWarningTimes = 0;
  bool listWarningWithInvoices = false;
  // "totaleFatture" is the number listed plus this (the portal caps lists).
  int64_t unlisted = 0;
  // Invoices listed with empty "tipoInvio" and "idFattura".
  std::set<std::string> withoutId;
  // Invoices whose invoice file answers 200 with no body.
  std::set<std::string> emptyFile;
  // Invoices whose invoice file sends half its body and then nothing more,
  // holding the connection until the client leaves or the server stops.
  std::set<std::string> stalledFile;
  // Invoice files named with an RFC 5987 "filename*" (and a plain fallback).
  bool extendedNames = false;
  // Each file answer takes this long.
  std::chrono::milliseconds fileLatency{0};
};

// One list request that reached the services.
struct RestSearch {
  std::string path;  // the request path as received (decoded)
};

// What the services did, from the start of the server.
struct RestCounts {
  int appLoads = 0;         // loads of the web application's document
  int expiredRefusals = 0;  // requests refused because the session had expired
  int authRefusals = 0;     // requests refused for a missing or wrong x-token / x-b2bcookie
  int listRequests = 0;
  int listWarnings = 0;  // lists answered with RestKnobs::listWarning
};

// Requests for one file of one invoice, and how many were answered in full.
struct RestFileCounts {
  int requests = 0;
  int served = 0;
};

}  // namespace vesmo::fakeportal
