"""quorin-server: a web page and a JSON API over the prediction pipeline.

  store    the job queue, one SQLite file
  worker   threads that run queued jobs through quorin.pipeline, and the sweeper
  app      the FastAPI application: API, pages, limits and the token
  command  the command line, and uvicorn serving the application
"""
