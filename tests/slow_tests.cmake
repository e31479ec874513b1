# The discovered tests that take 10 s or more each (measured on 2 cores): labelled
# "slow", so that everyday runs can leave them out (ctest -LE slow, or
# dev/test_all.sh --quick) while CI runs everything. Read by ctest after the
# discovered tests are added; a name that a build lacks is passed over.
set_tests_properties(
  LogisticMany.EqualsTheScalarFormulaForEveryFloat
  ReferenceReaders.DamagedFilesReadTheSame
  NumberScan.RandomDecimalsMatchStrtof
  quorin3.ProteinPasses.EveryPathAndThreadCountMatchesTheReferencePath
  quorin6.ProteinPasses.EveryPathAndThreadCountMatchesTheReferencePath
  quorin3.TrainRun.EveryKernelPathAndThreadCountWritesTheSameBytes
  quorin6.TrainRun.EveryKernelPathAndThreadCountWritesTheSameBytes
  quorin3.TrainRun.MixedListsGiveTheBytesOfOneThreadOnEveryThreadCount
  quorin6.TrainRun.MixedListsGiveTheBytesOfOneThreadOnEveryThreadCount
  PROPERTIES LABELS slow)
