// The notice window's page: shows the title and detail of each notice.
const { listen } = window.__TOVIK__;

const card = document.getElementById('card');
listen('notice', ({ payload }) => {
  document.getElementById('title').textContent = payload.title;
  document.getElementById('detail').textContent = payload.detail;
  card.hidden = false;
});
listen('notice-hide', () => {
  card.hidden = true;
});
