// The self-updater's page-facing script.
