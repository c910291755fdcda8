// Anchor source for targets made only of linked archives.
