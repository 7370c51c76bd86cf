// Empty: cargo needs a target to read this package; nothing is built.
