// The invoice consultation pages: hash routes, the search form, the result
// table with its pager, and the detail page with its download buttons. All
// data comes from the portal's JSON addresses; changing the hash asks the
// server nothing.
"use strict";

(function () {
  const DATI = "/cons/cons-web/dati";
  const FINESTRA = 10;  // page links in the pager (kPagerWindow)
  const TITOLI = {
    "fatture/emesse": "Fatture emesse",
    "fatture/ricevute": "Fatture ricevute",
    "fatture/mc": "Fatture messe a disposizione",
    "transfrontaliere/emesse": "Fatture transfrontaliere emesse",
    "transfrontaliere/ricevute": "Fatture transfrontaliere ricevute",
  };
  const $ = (id) => document.getElementById(id);

  const vm = {
    insieme: "",  // the search route shown
    pager: { currentPage: 1, totalPages: 1 },
    fattura: null,
    richiesta: 0,  // only the answer to the latest request is shown
  };

  function errore(testo) {
    $("errore").textContent = testo;
    $("errore").hidden = !testo;
  }

  function mostra(vista) {
    for (const v of ["vista-home", "vista-ricerca", "vista-dettaglio"]) $(v).hidden = v !== vista;
  }

  async function leggi(url) {
    const r = await fetch(url, { credentials: "same-origin", cache: "no-store" });
    if (r.status === 401) throw new Error("Sessione scaduta: accedi di nuovo");
    if (!r.ok) throw new Error((await r.json().catch(() => ({}))).errore || "Errore " + r.status);
    return r.json();
  }

  // --- search ---

  vm.clean = function () {
    $("dal").value = "";
    $("al").value = "";
    $("data_em").checked = true;
    errore("");
  };

  function dataValida(s) {
    const m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(s);
    if (!m) return false;
    const d = new Date(Date.UTC(+m[3], +m[2] - 1, +m[1]));
    return d.getUTCFullYear() === +m[3] && d.getUTCMonth() === +m[2] - 1 && d.getUTCDate() === +m[1];
  }

  function pulisciRisultati() {
    $("risultati").hidden = true;
    $("caricamento").hidden = true;
    document.querySelector("#table-elenco tbody").replaceChildren();
    document.querySelector("ul.pagination").replaceChildren();
  }

  // The date of a field as dd/mm/yyyy: a date input holds yyyy-mm-dd (or
  // nothing when what was entered is no date).
  function leggiData(campo) {
    const v = campo.value.trim();
    if (campo.type !== "date") return v;
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v);
    return m ? m[3] + "/" + m[2] + "/" + m[1] : "";
  }

  async function carica(pagina, origine) {
    const n = ++vm.richiesta;
    const dal = leggiData($("dal")), al = leggiData($("al"));
    const tipoData = vm.insieme === "fatture/ricevute" && $("data_ric").checked ? "R" : "E";
    const q = new URLSearchParams({ insieme: vm.insieme, dal, al, tipoData, pagina: String(pagina), origine });
    try {
      const dati = await leggi(DATI + "/elenco?" + q);
      if (n !== vm.richiesta) return;
      mostraRisultati(dati);
    } catch (e) {
      if (n !== vm.richiesta) return;
      $("caricamento").hidden = true;
      errore(e.message);
    }
  }

  function cella(tr, tag, contenuto) {
    const c = document.createElement(tag);
    if (typeof contenuto === "string") c.textContent = contenuto;
    else if (contenuto) c.appendChild(contenuto);
    tr.appendChild(c);
    return c;
  }

  function mostraRisultati(dati) {
    const dettaglio = vm.insieme.split("/")[0] + "/dettaglio/";
    const righe = dati.righe.map((f) => {
      const tr = document.createElement("tr");
      const a = document.createElement("a");
      a.href = "#/" + dettaglio + encodeURIComponent(f.id);
      a.textContent = "Dettaglio";
      cella(tr, "td", a);
      cella(tr, "td", "TD01");
      cella(tr, "th", f.numero).scope = "row";
      cella(tr, "td", f.dataEmissione);
      cella(tr, "td", f.dataRicezione);
      return tr;
    });
    if (righe.length === 0) {
      const tr = document.createElement("tr");
      cella(tr, "td", "Nessun risultato trovato").colSpan = 5;
      righe.push(tr);
    }
    document.querySelector("#table-elenco tbody").replaceChildren(...righe);

    vm.pager = { currentPage: dati.pagina, totalPages: dati.pagine };
    const voci = [];
    const voce = (clic, testo, attivo) => {
      const li = document.createElement("li");
      const a = document.createElement("a");
      a.setAttribute("data-ng-click", clic);
      a.textContent = testo;
      li.appendChild(a);
      if (attivo) li.className = "active";
      voci.push(li);
      return li;
    };
    // A window of at most FINESTRA page links around the current page.
    const primo = Math.max(1, Math.min(dati.pagina - Math.floor(FINESTRA / 2), dati.pagine - FINESTRA + 1));
    const ultimo = Math.min(dati.pagine, primo + FINESTRA - 1);
    if (dati.pagine > 1) {
      if (dati.pagina > 1) voce("vm.setPage(vm.pager.currentPage - 1)", "\u00ab");
      for (let p = primo; p <= ultimo; p++) {
        const li = voce("vm.setPage(page)", String(p), p === dati.pagina);
        li.setAttribute("data-ng-repeat", "page in vm.pager.pages");
        li.firstChild.dataset.page = String(p);
      }
    }
    if (dati.successiva) {
      const li = voce("vm.setPage(vm.pager.currentPage + 1)", "\u00bb");
      if (dati.pagina >= dati.pagine) li.className = "disabled";
    }
    document.querySelector("ul.pagination").replaceChildren(...voci);
    if ($("totale")) $("totale").textContent = dati.totale === null ? "" : dati.totale + " fatture trovate";
    $("caricamento").hidden = true;
    $("risultati").hidden = false;
  }

  // The old page stays on screen until the new one has arrived.
  vm.setPage = function (pagina) {
    if (pagina < 1 || pagina > vm.pager.totalPages) return;
    carica(pagina, "pager");
  };

  $("form-ricerca").addEventListener("submit", (e) => {
    e.preventDefault();
    const cerca = e.submitter && e.submitter.name === "cerca";
    pulisciRisultati();
    if (!cerca) {
      errore("Esportazione non disponibile");
      return;
    }
    const dal = leggiData($("dal")), al = leggiData($("al"));
    if (!dataValida(dal) || !dataValida(al)) {
      errore("Inserire le date nel formato gg/mm/aaaa");
      return;
    }
    errore("");
    $("caricamento").hidden = false;
    carica(1, "cerca");
  });

  // --- detail ---

  async function apriDettaglio(id) {
    const n = ++vm.richiesta;
    vm.fattura = null;
    $("dettaglio").hidden = true;
    $("dettaglio-caricamento").hidden = false;
    try {
      const f = await leggi(DATI + "/fattura/" + encodeURIComponent(id));
      if (n !== vm.richiesta) return;
      vm.fattura = f;
      $("det-numero").textContent = f.numero;
      $("det-emissione").textContent = f.dataEmissione;
      $("det-ricezione").textContent = f.dataRicezione;
      $("det-file").textContent = f.nomeFile;
      document.querySelector('[data-ng-click="vm.downloadFileFattura(vm.fattura)"]').disabled = f.fileDisabilitato;
      const metadati = document.querySelector('[data-ng-click="vm.downloadMetaDati(vm.fattura)"]');
      metadati.disabled = f.metadatiDisabilitati;
      metadati.hidden = f.metadatiAssenti;
      $("dettaglio-caricamento").hidden = true;
      $("dettaglio").hidden = false;
    } catch (e) {
      if (n !== vm.richiesta) return;
      $("dettaglio-caricamento").hidden = true;
      errore(e.message);
    }
  }

  // Every click asks for the file with an address of its own.
  let clic = 0;
  function scarica(url) {
    const a = document.createElement("a");
    a.href = url + "?n=" + Date.now().toString(36) + "-" + ++clic;
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  vm.downloadFileFattura = function (f) {
    if (f) scarica(DATI + "/fattura/" + encodeURIComponent(f.id) + "/file");
  };
  vm.downloadMetaDati = function (f) {
    if (f) scarica(DATI + "/fattura/" + encodeURIComponent(f.id) + "/metadati");
  };

  // --- clicks and routes ---

  const AZIONI = {
    "vm.clean()": () => vm.clean(),
    "vm.setPage(vm.pager.currentPage + 1)": () => vm.setPage(vm.pager.currentPage + 1),
    "vm.setPage(vm.pager.currentPage - 1)": () => vm.setPage(vm.pager.currentPage - 1),
    "vm.setPage(page)": (el) => vm.setPage(Number(el.dataset.page)),
    "vm.downloadFileFattura(vm.fattura)": () => vm.downloadFileFattura(vm.fattura),
    "vm.downloadMetaDati(vm.fattura)": () => vm.downloadMetaDati(vm.fattura),
  };
  document.addEventListener("click", (e) => {
    const el = e.target.closest && e.target.closest("[data-ng-click]");
    if (!el || el.disabled) return;
    const azione = AZIONI[el.getAttribute("data-ng-click")];
    if (azione) {
      e.preventDefault();
      azione(el);
    }
  });

  // popstate comes as soon as the address has changed, before the browser
  // tells anyone the navigation is done (hashchange comes later): the old
  // view is gone before a reader can look at it.
  let instradato = null;
  function instrada() {
    if (location.hash === instradato) return;
    instradato = location.hash;
    const percorso = location.hash.replace(/^#\/?/, "");
    vm.richiesta++;  // an answer still on its way belongs to the old view
    errore("");
    const det = /^(fatture|transfrontaliere)\/dettaglio\/(.+)$/.exec(percorso);
    if (det) {
      mostra("vista-dettaglio");
      apriDettaglio(decodeURIComponent(det[2]));
    } else if (TITOLI[percorso]) {
      vm.insieme = percorso;
      $("titolo-ricerca").textContent = TITOLI[percorso];
      $("tipo-data").hidden = percorso !== "fatture/ricevute";
      vm.clean();
      pulisciRisultati();
      mostra("vista-ricerca");
    } else if (percorso === "home") {
      mostra("vista-home");
    } else {
      location.replace("#/home");
    }
  }
  window.addEventListener("popstate", instrada);
  window.addEventListener("hashchange", instrada);
  instrada();
})();
