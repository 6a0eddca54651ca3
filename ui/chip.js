// The indicator's page: shows the state and text of each "chip" message.
const { listen } = window.__TOVIK__;

const chip = document.getElementById('chip');
const text = document.getElementById('text');
listen('chip', ({ payload }) => {
  chip.dataset.state = payload.state;
  text.textContent = payload.text;
});
listen('chip-hide', () => {
  chip.dataset.state = '';
  text.textContent = '';
});
