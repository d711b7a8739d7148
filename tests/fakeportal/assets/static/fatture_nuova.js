// The rebuilt consultation pages: the same hash routes, a search with date
// inputs, invoice cards drawn once the portal's REST services have answered,
// a pager of its own, and downloads fetched by the page with the session's
// token and B2B value. None of the markup of the classic pages is here.
"use strict";

(function () {
  const app = document.getElementById("app");
  const REST = "/cons/cons-services/rs";
  const SERVIZI = {
    "fatture/emesse": ["fe/emesse", "Fatture emesse"],
    "fatture/ricevute": ["fe/ricevute", "Fatture ricevute"],
    "fatture/mc": ["fe/mc", "Fatture messe a disposizione"],
    "transfrontaliere/emesse": ["ft/emesse", "Fatture transfrontaliere emesse"],
    "transfrontaliere/ricevute": ["ft/ricevute", "Fatture transfrontaliere ricevute"],
  };
  const perPagina = Math.max(1, Number(app.dataset.righe) || 10);
  const q = (sel) => app.querySelector(sel);
  const stato = { percorso: "", fatture: [], pagina: 0, richiesta: 0 };

  function avviso(testo) {
    q(".avviso").textContent = testo || "";
  }

  function intestazioni() {
    const chiave = app.dataset.chiaveToken;
    const token = sessionStorage.getItem(chiave) || localStorage.getItem(chiave) || "";
    const nome = app.dataset.cookieB2b + "=";
    const cookie = document.cookie.split("; ").find((c) => c.startsWith(nome));
    return { "x-token": token, "x-b2bcookie": cookie ? cookie.slice(nome.length) : "" };
  }

  // yyyy-mm-dd as ddmmyyyy, or "" for an empty field.
  const compatta = (iso) => (/^\d{4}-\d{2}-\d{2}$/.test(iso) ? iso.slice(8) + iso.slice(5, 7) + iso.slice(0, 4) : "");

  async function cerca() {
    const n = ++stato.richiesta;
    const dal = compatta(q('[name="inizio"]').value), al = compatta(q('[name="fine"]').value);
    q(".esito").hidden = true;
    if (!dal || !al) return avviso("Indicare entrambe le date");
    const servizio = SERVIZI[stato.percorso][0];
    let url = `${REST}/${servizio}/dal/${dal}/al/${al}`;
    if (servizio === "fe/ricevute") url += "/ricerca/" + q('[name="criterio"]').value;
    avviso("Ricerca in corso\u2026");
    try {
      const r = await fetch(url, { headers: intestazioni(), credentials: "same-origin", cache: "no-store" });
      if (!r.ok) throw new Error(r.status === 401 ? "Sessione scaduta" : "Servizio non disponibile (" + r.status + ")");
      const dati = await r.json();
      if (n !== stato.richiesta) return;
      stato.fatture = dati.fatture || [];
      avviso("");
      mostraPagina(0, dati.totaleFatture);
    } catch (e) {
      if (n === stato.richiesta) avviso(e.message);
    }
  }

  function mostraPagina(p, totale) {
    stato.pagina = p;
    const pagine = Math.max(1, Math.ceil(stato.fatture.length / perPagina));
    const carte = stato.fatture.slice(p * perPagina, (p + 1) * perPagina).map((f) => {
      const c = document.createElement("article");
      c.className = "fattura-card";
      const t = document.createElement("h3");
      t.textContent = `${f.numeroFattura} del ${f.dataFattura}`;
      const d = document.createElement("p");
      d.textContent = `${f.denominazioneEmittente} \u2192 ${f.denominazioneCliente}, ricevuta il ${f.dataConsegna}`;
      c.append(t, d);
      for (const [testo, tipo] of [["Scarica fattura", "FILE_FATTURA"], ["Scarica metadati", "FILE_METADATI"]]) {
        const b = document.createElement("button");
        b.type = "button";
        b.textContent = testo;
        b.addEventListener("click", () => scarica(f.tipoInvio + f.idFattura, tipo));
        c.append(b);
      }
      return c;
    });
    q(".schede-fatture").replaceChildren(...carte);
    if (totale !== undefined) q(".conteggio").textContent = `Risultati: ${totale}`;
    const pag = [];
    const bottone = (testo, verso) => {
      const b = document.createElement("button");
      b.type = "button";
      b.textContent = testo;
      b.addEventListener("click", () => mostraPagina(stato.pagina + verso));
      pag.push(b);
    };
    if (p > 0) bottone("\u2039 Indietro", -1);
    const s = document.createElement("span");
    s.textContent = `Pagina ${p + 1} di ${pagine}`;
    pag.push(s);
    if (p + 1 < pagine) bottone("Avanti \u203a", +1);
    q(".paginatore").replaceChildren(...pag);
    q(".esito").hidden = false;
  }

  async function scarica(identificativo, tipo) {
    const url = `${REST}/fatture/file/${encodeURIComponent(identificativo)}?tipoFile=${tipo}&download=1`;
    try {
      const r = await fetch(url, { headers: intestazioni(), credentials: "same-origin", cache: "no-store" });
      if (!r.ok) throw new Error("Download non riuscito (" + r.status + ")");
      const nome = /filename="([^"]+)"/.exec(r.headers.get("Content-Disposition") || "");
      const a = document.createElement("a");
      a.href = URL.createObjectURL(await r.blob());
      a.download = nome ? nome[1] : identificativo;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    } catch (e) {
      avviso(e.message);
    }
  }

  q(".azione-cerca").addEventListener("click", cerca);
  q(".azione-azzera").addEventListener("click", () => {
    q('[name="inizio"]').value = "";
    q('[name="fine"]').value = "";
    q('[name="criterio"]').value = "emissione";
    q(".esito").hidden = true;
    avviso("");
  });

  function instrada() {
    const percorso = location.hash.replace(/^#\/?/, "");
    stato.richiesta++;
    avviso("");
    q(".esito").hidden = true;
    if (!SERVIZI[percorso]) {
      q(".filtri").hidden = true;
      return;
    }
    stato.percorso = percorso;
    q(".filtri-titolo").textContent = SERVIZI[percorso][1];
    q(".solo-ricevute").hidden = percorso !== "fatture/ricevute";
    q(".filtri").hidden = false;
  }
  window.addEventListener("hashchange", instrada);
  instrada();
})();
