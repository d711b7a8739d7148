// The practice portal's stand-in for the identity providers of SPID and CIE.
//
// The sign-in page's SPID and CIE panes each have an "Entra con ..." link to
// /sam/identita/avvia, which opens a request and sends the browser to the
// provider: a page on an origin of its own (127.0.0.2, another site, as a
// real provider is) that shows the request's code and waits until the
// person approves or denies it on their phone. The phone is a loopback
// HTTP call that a test makes to the practice portal, naming the code:
//
//   GET  /idp-prova/app/richieste[?attendi=1]  requests the provider's page
//        shows and that wait for an answer, as JSON
//        [{"codice": "123456", "metodo": "spid"}] (attendi: wait until one is)
//   POST /idp-prova/app/approva?codice=123456  (200; 404 when no pending one)
//   POST /idp-prova/app/nega?codice=123456
//
// Then the provider's page goes back to /sam/identita/ritorno, which signs
// the browser in (an approved request, in the browser that opened it, once)
// or shows the sign-in page with "Autenticazione fallita".
//
// With IdentityKnobs::personClicks the sign-in page also stands in for the
// person's click on "Entra con ...": the sign-in page served last clicks the
// link of the pane it shows when a test says so, POST
// /idp-prova/persona/scegli.
#pragma once

#include <string>

namespace vesmo::fakeportal {

struct IdentityKnobs {
  // The sign-in page served last waits for POST /idp-prova/persona/scegli,
  // then clicks "Entra con ..." in the pane it shows, as the person would.
  bool personClicks = false;
};

enum class IdentityState { Pending, Approved, Denied, Used };

// One request of a browser to the provider.
struct IdentityRequest {
  std::string code;    // six digits, shown on the provider's page
  std::string method;  // "spid" or "cie"
  IdentityState state = IdentityState::Pending;
  // The provider's page has shown it: only then does the phone hear of it.
  bool shown = false;
};

}  // namespace vesmo::fakeportal
