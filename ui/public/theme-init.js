// Applies the operator's stored theme to the root element before the style sheet and the interface
// load, so the first frame is already drawn in it. Kept out of the entry page: the content security
// policy allows no inline script.
(function () {
  var theme = 'light';
  try {
    var stored = window.localStorage.getItem('pos-theme');
    if (stored === 'light' || stored === 'dark') theme = stored;
    else if (window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches) theme = 'dark';
  } catch (e) {
    theme = 'light';
  }
  document.documentElement.setAttribute('data-theme', theme);
})();
