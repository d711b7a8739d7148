// The working-user wizard: step 1 picks the kind, step 2 (not for
// "meStesso") the details the kind needs, step 3 confirms by posting the
// whole choice. Each step's button is outside its form (form="form-step-N").
(() => {
  const $ = (s) => document.querySelector(s);
  const show = (el, on) => { el.hidden = !on; };
  const checked = (name) => document.querySelector(`input[name="${name}"]:checked`);
  const say = (text) => { $('#errore').textContent = text; show($('#errore'), text !== ''); };
  const select = $('#incaricante');
  let kind = '';
  let roleTouched = false;

  // The chosen entry, if it is a real one (the placeholder has no value).
  const appointer = () => {
    const o = select.selectedOptions[0];
    return o && o.hasAttribute('value') && o.getAttribute('value') !== '' ? o.value : '';
  };

  $('#form-step-1').addEventListener('submit', (ev) => {
    ev.preventDefault();
    const k = checked('tipoutenza');
    if (!k) { say('Seleziona il tipo di utenza.'); return; }
    say('');
    kind = k.value;
    document.querySelectorAll('input[name="tipoutenza"]').forEach((r) => { r.disabled = true; });
    show(document.querySelector('button[form="form-step-1"]'), false);
    if (kind === 'meStesso') {
      $('#riepilogo').textContent = 'Opererai per conto tuo.';
      show($('#step-3'), true);
      return;
    }
    show($('#step-2'), true);
    show($('#pane-incaricato'), kind === 'incaricato');
    show($('#pane-delega'), kind === 'delegaDiretta');
  });

  select.addEventListener('change', () => show($('#ruoli'), appointer() !== ''));
  document.querySelectorAll('input[name="tipoincaricante"]').forEach((r) => {
    const touch = () => {
      roleTouched = true;
      show($('#pane-cfDelegante'), checked('tipoincaricante')?.value === 'incaricoDelega');
    };
    r.addEventListener('click', touch);
    r.addEventListener('change', touch);
  });
  document.querySelectorAll('input[name="tipoDelega"]').forEach((r) => {
    r.addEventListener('change', () => show($('#pane-cf'), checked('tipoDelega')?.value === 'delDiretta'));
  });

  $('#form-step-2').addEventListener('submit', (ev) => {
    ev.preventDefault();
    if (kind === 'incaricato') {
      if (appointer() === '') { say('Seleziona il soggetto incaricante.'); return; }
      if (checked('tipoincaricante')?.value === 'incaricoDelega' && $('#cfDelegante').value.trim() === '') {
        say('Indica il codice fiscale del soggetto delegante.');
        return;
      }
      $('#riepilogo').textContent = 'Opererai per: ' + select.selectedOptions[0].text.trim();
    } else {
      if (checked('tipoDelega')?.value !== 'delDiretta' || $('#cf').value.trim() === '') {
        say('Indica il codice fiscale del soggetto delegante.');
        return;
      }
      $('#riepilogo').textContent = 'Opererai per: ' + $('#cf').value.trim();
    }
    say('');
    show(document.querySelector('button[form="form-step-2"]'), false);
    show($('#step-3'), true);
  });

  // The choice travels in a form made at the last moment, so that no other
  // input of the page shares a name with the wizard's own.
  $('#conferma').addEventListener('click', () => {
    const f = document.createElement('form');
    f.method = 'post';
    f.action = '/instr/InstradamentofcWeb/conferma';
    f.hidden = true;
    const put = (name, value) => {
      const i = document.createElement('input');
      i.type = 'hidden';
      i.name = name;
      i.value = value;
      f.appendChild(i);
    };
    put('tipoutenza', kind);
    if (kind === 'incaricato') {
      put('incaricante', appointer());
      put('tipoincaricante', checked('tipoincaricante')?.value || '');
      put('ruoloToccato', roleTouched ? '1' : '0');
      put('cfDelegante', $('#cfDelegante').value);
    }
    if (kind === 'delegaDiretta') {
      put('tipoDelega', checked('tipoDelega')?.value || '');
      put('cf', $('#cf').value);
    }
    document.body.appendChild(f);
    f.submit();
  });
})();
