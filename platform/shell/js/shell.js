// The page-facing script of the shell (window.__SHELL__); written with the GTK shell.
