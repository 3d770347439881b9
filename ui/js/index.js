// The page script arrives with its own change.
