"""Profile files from protein sequences with psiblast (quorin-profile), and a database to
search (quorin-make-db)."""
