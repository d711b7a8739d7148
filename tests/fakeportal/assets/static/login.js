// Tabs as the real sign-in page has them: a link (href or data-bs-target)
// shows its pane and marks both active.
document.querySelectorAll('.nav-link').forEach((link) => {
  link.addEventListener('click', (ev) => {
    ev.preventDefault();
    const target = link.getAttribute('data-bs-target') || link.getAttribute('href');
    document.querySelectorAll('.nav-link').forEach((l) => l.classList.toggle('active', l === link));
    document.querySelectorAll('.tab-pane').forEach((p) => p.classList.toggle('active', '#' + p.id === target));
  });
});

// The submit button stays disabled until user name, password and PIN are
// all filled in.
const form = document.querySelector('#tab-4 form');
const fields = ['#username-fo-ent', '#password-fo-ent-1', '#pin-fo-ent'].map((s) => document.querySelector(s));
const submit = form.querySelector('button[type="submit"]');
const refresh = () => { submit.disabled = !fields.every((f) => f.value.length > 0); };
fields.forEach((f) => f.addEventListener('input', refresh));
refresh();
