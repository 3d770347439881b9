// The URL-scheme handler's page-facing calls: window.__SHELL__.deepLink.
// Pages without a grant for them are refused by the access control.
(function () {
  const shell = window.__SHELL__;
  if (!shell || shell.deepLink) return;
  const api = Object.freeze({
    // The URLs the program was opened with, or null.
    getCurrent: () => shell.core.invoke('plugin:deep-link|get_current'),
    // Calls handler(urls) with each later batch of URL strings.
    onOpenUrl: (handler) => shell.event.listen('deep-link://new-url', (event) => handler(event.payload)),
  });
  Object.defineProperty(shell, 'deepLink', { value: api, enumerable: true });
})();
