"""Local object-store servers for the end-to-end tests (filled in with the store work)."""
