// The main window's page: asks for the status and says when the native side answered.
const { invoke } = window.__TOVIK__;

const state = document.getElementById('state');
invoke('status').then(
  () => { state.textContent = 'ready'; },
  (error) => { state.textContent = String(error); },
);
