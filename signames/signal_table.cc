// Placeholder until the signal name table is built.
