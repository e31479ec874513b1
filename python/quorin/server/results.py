"""What a job of quorin-server made, per sequence: its predictions (of one program,
or of both and their consensus) with the figures summary.tsv gives them, and the
model that made them. Files are found from the store's rows, never from a request."""

from quorin import pipeline

BOTH = "both"
FIGURES = ("length", "H", "E", "C", "confidence")
# The fields of a sequence that has not ended.
NONE_YET = {"predictions": [], "model": None, "weights": None}


def choices(programs):
    """The program choices a server with weights for PROGRAMS offers, the default
    first: each program, and both (with their consensus) when it has the two."""
    offered = list(programs) + ([BOTH] if len(programs) == len(pipeline.PROGRAMS) else [])
    return sorted(offered, key=lambda choice: choice != pipeline.DEFAULT_PROGRAM)


def programs_of(choice):
    return list(pipeline.PROGRAMS) if choice == BOTH else [choice]


def figures(table):
    """Length, H, E, C shares and mean confidence of TABLE, as numbers."""
    length, *rest = pipeline.table_figures(table)
    return dict(zip(FIGURES, [int(length)] + [float(value) for value in rest]))


def predictions(outdir, name):
    """(product, table) of each prediction made so far for the sequence NAME."""
    try:
        made = pipeline.found_products(name, outdir)
    except FileNotFoundError:
        return []
    return [(product, pipeline.product(outdir, name, product, "table")) for product in made]


def model_record_file(name):
    """The record of the model beside the sequence NAME's results, relative to the job's directory."""
    return pipeline.record_path("", name)


def sequence_results(outdir, name):
    """The JSON fields of a sequence's results: its predictions' figures and the model."""
    made = [dict(figures(table), program=product) for product, table in predictions(outdir, name)]
    record = pipeline.model_record(outdir, name)
    return {"predictions": made,
            "model": record["model"] if record else None,
            "weights": record["weights"] if record else None}
