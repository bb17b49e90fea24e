// The sample plug-in: a brush list the host product reads.
exports.brushes = ["soft round", "hard square"];
