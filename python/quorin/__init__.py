"""quorin's Python side: the tools around quorin3 and quorin6.

  formats    every file format the tools read or write, one rule each
  results    the per-epoch results of a training run and its best epoch
  convert    prediction tables in the formats of other tools
  plot       learning curves and prediction pictures, drawn by gnuplot
  profile    profile files from sequences with psiblast, and its database
  label      sec.dat labels from a structure with DSSP
  pipeline   sequences to profiles, tables, converted formats and pictures
  predict    quorin-predict, the pipeline as one command
  server     quorin-server, the pipeline as a web page and a JSON API
  tool       what every command shares: errors, exit status, whole outputs

The commands users run are the console scripts of pyproject.toml, each the main()
of its module: in bin/ of an installation.
"""
