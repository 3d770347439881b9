// The self-updater's page-facing script: window.__SHELL__.updater.
// Its commands answer only pages granted the updater's permissions.
(function () {
  'use strict';
  var shell = window.__SHELL__;
  if (!shell || !shell.core || shell.updater) return;
  var invoke = shell.core.invoke;
  Object.defineProperty(shell, 'updater', { enumerable: true, value: Object.freeze({
    check: function (options) {
      return invoke('plugin:updater|check', options || {});
    },
    // `channel`: a window.__SHELL__.core.Channel for the progress events.
    downloadAndInstall: function (channel) {
      return invoke('plugin:updater|download_and_install', { onEvent: channel });
    },
  }) });
})();
