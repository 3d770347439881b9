#!/bin/bash
# The real launcher under Xvfb: calls from its page pass or fail admission as
# the compiled access table says. Commands outside the default set, and every
# command of the URL-scheme handler and of the self-updater, are refused with
# the exact text; a granted command gets past admission.
# usage: launcher_admission.sh <quillbay-launcher executable>
source "$(dirname "$0")/xvfb.sh"

fail() { echo "FAIL: $*"; tail -n 30 "$E2E_TMP/launcher.err" || true; exit 1; }

inspector_port=$(e2e_free_port)
WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" "$1" >"$E2E_TMP/launcher.out" 2>"$E2E_TMP/launcher.err" &
E2E_PIDS+=("$!")
e2e_wait_window "Quillbay Launcher" >/dev/null || fail "no launcher window"

page_eval() { "$(dirname "$0")/page_eval.py" "$inspector_port" "$1"; }
page_eval "location.href === 'qb://localhost/index.html' && !!window.__SHELL__" >/dev/null ||
  fail "the launcher's page is not up"

# Each call's outcome lands in window.__aclOutcome: "admitted" or the rejection.
page_eval "(() => {
  window.__aclOutcome = {};
  for (const name of ['plugin:updater|check', 'plugin:updater|download', 'plugin:updater|download_and_install',
                      'plugin:updater|install', 'plugin:deep-link|get_current', 'plugin:deep-link|is_registered',
                      'plugin:deep-link|register', 'plugin:deep-link|unregister', 'plugin:window|set_title',
                      'plugin:app|exit', 'plugin:webview|create_webview', 'plugin:window|title',
                      'plugin:event|listen'])
    window.__SHELL__.core.invoke(name, name === 'plugin:event|listen'
        ? { event: 'acl-check', handler: new window.__SHELL__.core.Channel() } : {})
      .then(() => { window.__aclOutcome[name] = 'admitted'; },
            (error) => { window.__aclOutcome[name] = error; });
  return true;
})()" >/dev/null || fail "cannot call from the page"

verdict=$(page_eval "(o => {
  if (Object.keys(o).length < 13) return false;
  const refused = (name) => o[name] === 'Command ' + name + ' not allowed by ACL';
  const bad = [];
  for (const name of ['plugin:updater|check', 'plugin:updater|download', 'plugin:updater|download_and_install',
                      'plugin:updater|install', 'plugin:deep-link|get_current', 'plugin:deep-link|is_registered',
                      'plugin:deep-link|register', 'plugin:deep-link|unregister', 'plugin:window|set_title',
                      'plugin:app|exit', 'plugin:webview|create_webview'])
    if (!refused(name)) bad.push(name + ' -> ' + JSON.stringify(o[name]));
  // Granted: past admission (the shell may still not provide the command).
  if (refused('plugin:window|title')) bad.push('plugin:window|title was refused');
  if (o['plugin:event|listen'] !== 'admitted') bad.push('plugin:event|listen -> ' + JSON.stringify(o['plugin:event|listen']));
  return bad.length === 0 ? 'ok' : bad.join('; ');
})(window.__aclOutcome || {})") || fail "the calls did not all settle: $verdict"
[ "$verdict" = '"ok"' ] || fail "$verdict"

# The plugins' script interfaces are in the global object, and what they call is refused.
page_eval "(() => {
  window.__pluginOutcome = {};
  const note = (key, p) => p.then(() => { window.__pluginOutcome[key] = 'admitted'; },
                                   (e) => { window.__pluginOutcome[key] = e; });
  note('updater', window.__SHELL__.updater.check());
  note('deepLink', window.__SHELL__.deepLink.getCurrent());
  return true;
})()" >/dev/null || fail "the plugins' script interfaces are missing"
plugins=$(page_eval "(o => o.updater === 'Command plugin:updater|check not allowed by ACL' &&
  o.deepLink === 'Command plugin:deep-link|get_current not allowed by ACL' ? 'ok' : JSON.stringify(o))(window.__pluginOutcome)") ||
  fail "the plugin calls did not settle"
[ "$plugins" = '"ok"' ] || fail "plugin script calls: $plugins"
echo "ok: 11 calls refused with the exact text, plugin:window|title and plugin:event|listen admitted"
