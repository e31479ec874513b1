"""Which chains are kept: a usable identifier, one chain of each identifier and of
each sequence, a length within limits, few chain breaks. Every chain left out
becomes a drop with its reason."""

from quorin.dataset.chains import Drop, identifier_problem

# quorin3 and quorin6 hold at most this many residues per protein.
MOST_RESIDUES = 3999


class Limits:
    def __init__(self, min_length=30, max_length=1000, max_breaks=4):
        self.min_length = min_length
        self.max_length = max_length
        self.max_breaks = max_breaks


def limits_problem(limits):
    if not 1 <= limits.min_length <= limits.max_length <= MOST_RESIDUES:
        return "lengths must satisfy 1 <= minimum <= maximum <= %d, not %d and %d" \
            % (MOST_RESIDUES, limits.min_length, limits.max_length)
    if limits.max_breaks < 0:
        return "the most chain breaks must be 0 or more, not %d" % limits.max_breaks
    return None


def preference(chain):
    """The better of two copies sorts first: more residues, fewer breaks, then the
    earlier identifier and file, so that the choice never depends on reading order."""
    return (-len(chain.sequence), chain.breaks, chain.identifier, chain.source, chain.name)


def drop(chain, reason):
    return Drop(chain.source, chain.name or "_", reason)


def one_of_each(chains, key, reason):
    """The preferred chain of every KEY, and drops for the others."""
    kept, drops, first = [], [], {}
    for chain in sorted(chains, key=preference):
        other = first.setdefault(key(chain), chain)
        if other is chain:
            kept.append(chain)
        else:
            drops.append(drop(chain, reason(other)))
    return kept, drops


def size_problem(chain, limits):
    length = len(chain.sequence)
    if length < limits.min_length:
        return "too short: %d residues, at least %d wanted" % (length, limits.min_length)
    if length > limits.max_length:
        return "too long: %d residues, at most %d wanted" % (length, limits.max_length)
    if chain.breaks > limits.max_breaks:
        return "breaks: %d chain breaks, at most %d wanted" % (chain.breaks, limits.max_breaks)
    return None


def select(chains, limits):
    """(kept chains in identifier order, drops). Copies are removed last, so that a
    copy which passes the other filters is kept in place of one that does not."""
    kept, drops = [], []
    for chain in chains:
        problem = identifier_problem(chain.identifier) or size_problem(chain, limits)
        if problem:
            drops.append(drop(chain, problem))
        else:
            kept.append(chain)
    kept, same_name = one_of_each(kept, lambda c: c.identifier,
                                  lambda other: "duplicate: identifier %s also in %s, kept there"
                                  % (other.identifier, other.source))
    kept, same_sequence = one_of_each(kept, lambda c: c.sequence,
                                      lambda other: "identical: the sequence of %s" % other.identifier)
    return sorted(kept, key=lambda c: c.identifier), drops + same_name + same_sequence
