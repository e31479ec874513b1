"""quorin-server: a web page and a JSON API over the prediction pipeline.

  store    the job queue, one SQLite file
  worker   threads that run queued jobs through quorin.pipeline, and the sweeper
  app      the FastAPI application: API, pages and their answers to bad requests
  results  what a job made per sequence: predictions, their figures, the model
  waiting  a queued job's place and the estimate of when it starts and ends
  archive  a finished job as one .zip
  access   who may send what: the token, the signed login, cross-site requests
  limits   how large and how slow a request may be
  logs     one line per event on standard error
  command  the command line, and uvicorn serving the application
"""
