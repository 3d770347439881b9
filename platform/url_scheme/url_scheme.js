// The URL-scheme handler's page-facing script.
