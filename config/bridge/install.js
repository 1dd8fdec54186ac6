// Section: install. Not built yet.
