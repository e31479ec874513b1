// multiply and add of the kernel bodies as the compiler's vector operators:
// each product is rounded before it is added, as -ffp-contract=off keeps
// the compiler from fusing the two.
inline Vf multiply(Vf a, Vf b) { return a * b; }
inline Vf add(Vf a, Vf b) { return a + b; }
