"""A data directory the programs train on, from a folder of PDB and mmCIF files
(quorin-dataset and the workflow dataset.smk).

  chains   the protein chains of one structure file, labelled by DSSP, and why
           the others are left out
  filters  which chains are kept: length, chain breaks, one of each identifier
           and of each sequence
  related  the all-against-all search, clusters of related chains, the split
  protein  the six files of one chain, whole or not at all
  tables   the files that carry chains and drops between the steps and out
  steps    the workflow's steps
  command  quorin-dataset, which runs the workflow
"""
