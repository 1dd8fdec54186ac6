// Section: speech. Not built yet.
