// The bulk-request pages: the request form with its generation and upload,
// and the list of responses with its filters and the detail of a response.
"use strict";

(function () {
  const DATI = "/cons/mass-web/dati";
  const CFG = window.MASSIVI || { xmlDelay: 0, uploadDelay: 0, uploadLink: true };
  const $ = (id) => document.getElementById(id);
  const vm = { righe: null, searchKeyword: "", tipo: "", dettaglio: null };

  function errore(testo) {
    $("errore").textContent = testo;
    $("errore").hidden = !testo;
  }

  // --- request ---

  function valore(nome) {
    const el = document.querySelector('input[name="' + nome + '"]:checked');
    return el ? el.value : "";
  }

  document.querySelectorAll('input[name="tipologia"]').forEach((el) =>
    el.addEventListener("change", () => { $("tipo-data").hidden = valore("tipologia") !== "R"; }));

  vm.generaXML = function () {
    $("generato").hidden = true;
    $("generazione").hidden = false;
    setTimeout(() => {
      $("generazione").hidden = true;
      $("generato").hidden = false;
      if (!CFG.uploadLink) $("upload").remove();
    }, CFG.xmlDelay);
  };

  vm.uploadXML = async function () {
    $("invio").hidden = false;
    const corpo = new URLSearchParams({
      dal: $("dal").value, al: $("al").value, tipologia: valore("tipologia"),
      tipoData: $("tipo-data").hidden ? "" : valore("tipoData"),
    });
    try {
      const r = await fetch(DATI + "/richiesta", { method: "POST", body: corpo, credentials: "same-origin" });
      if (!r.ok) throw new Error("Invio non riuscito: " + r.status);
      const dati = await r.json();
      setTimeout(() => {
        $("invio").hidden = true;
        const box = $("esito-upload");
        box.replaceChildren("Upload effettuato. Identificativo della richiesta: ");
        const s = document.createElement("strong");
        s.textContent = "  " + dati.id + "\n ";
        box.appendChild(s);
        box.hidden = false;
      }, CFG.uploadDelay);
    } catch (e) {
      $("invio").hidden = true;
      errore(e.message);
    }
  };

  // --- responses ---

  function mostraRighe() {
    const tbody = document.querySelector("#table-elenco tbody");
    tbody.replaceChildren();
    if (vm.righe === null) return;
    const parola = vm.searchKeyword.trim();
    const righe = vm.righe.filter((r) => (vm.tipo === "" || r.categoria === vm.tipo) &&
      (vm.tipo === "F" || parola === "" || r.id.includes(parola)));
    for (const r of righe) {
      const tr = document.createElement("tr");
      const testi = [r.id, r.tipo, r.dataInserimento, r.stato].slice(0, Math.min(4, r.celle));
      for (const t of testi) {
        const td = document.createElement("td");
        td.textContent = t;
        tr.appendChild(td);
      }
      if (r.celle >= 4) {
        const td = document.createElement("td");
        const a = document.createElement("a");
        a.href = "";
        a.textContent = "Dettaglio";
        a.setAttribute("data-ng-click", "vm.visualizzaDettaglio(r)");
        a.addEventListener("click", (e) => { e.preventDefault(); vm.visualizzaDettaglio(r); });
        td.appendChild(a);
        tr.appendChild(td);
      }
      tbody.appendChild(tr);
    }
    if (righe.length === 0) {
      const tr = document.createElement("tr");
      const td = document.createElement("td");
      td.colSpan = 5;
      td.textContent = "Nessuna richiesta presente";
      tr.appendChild(td);
      tbody.appendChild(tr);
    }
  }

  async function caricaRisposte() {
    try {
      const r = await fetch(DATI + "/risposte", { credentials: "same-origin", cache: "no-store" });
      if (!r.ok) throw new Error("Errore " + r.status);
      vm.righe = await r.json();
      $("caricamento").hidden = true;
      $("table-elenco").hidden = false;
      mostraRighe();
    } catch (e) {
      errore(e.message);
    }
  }

  $("cerca").addEventListener("input", () => { vm.searchKeyword = $("cerca").value; mostraRighe(); });
  $("tipo-select").addEventListener("change", () => {
    vm.tipo = $("tipo-select").value;
    $("cerca").hidden = vm.tipo === "F";
    mostraRighe();
  });

  vm.visualizzaDettaglio = function (r) {
    vm.dettaglio = r;
    $("det-id").textContent = r.id;
    $("det-stato").textContent = r.stato;
    document.querySelector('button[title="download file prodotto "]').disabled = !!r.downloadDisabilitato;
    $("dettaglio").hidden = false;
  };

  vm.downloadFile = function (r) {
    if (!r) return;
    const a = document.createElement("a");
    a.href = DATI + "/file/" + encodeURIComponent(r.id);
    a.hidden = true;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };

  // --- clicks and routes ---

  const AZIONI = {
    "vm.generaXML()": () => vm.generaXML(),
    "vm.uploadXML()": () => vm.uploadXML(),
    "vm.downloadFile(vm.dettaglio)": () => vm.downloadFile(vm.dettaglio),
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

  function instrada() {
    const risposte = location.hash === "#/risposte/elenco";
    $("vista-richiesta").hidden = risposte;
    $("vista-risposte").hidden = !risposte;
    if (risposte && vm.righe === null) caricaRisposte();
  }
  window.addEventListener("hashchange", instrada);
  instrada();
})();
