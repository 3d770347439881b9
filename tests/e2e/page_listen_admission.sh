#!/bin/bash
# The launcher's real page and context on the real GTK shell: the page's
# subscription to "play-requested" passes admission, so the event reaches it.
# usage: page_listen_admission.sh <page_listen_probe executable>
source "$(dirname "$0")/xvfb.sh"
"$1"
