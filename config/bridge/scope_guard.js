// Section: scope guard. Not built yet.
