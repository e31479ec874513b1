"""The plot tools: quorin-curve, quorin-cv-curve and quorin-picture, drawn by gnuplot."""
