// What the page benchmarks print: medians over rounds, and a figure of ours
// against its baseline measured in the same rounds.
export const median = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// "<name>_ms", "<name>_bare_ms", "<name>_ratio" (medians) and the spread of
// the per-round ratios; `ours` and `bare` name the members of each round.
export function printFigure(rounds, name, ours, bare) {
  const ratios = rounds.map((r) => r[ours] / r[bare]);
  console.log(`${name}_ms: ${median(rounds.map((r) => r[ours])).toFixed(1)}`);
  console.log(`${name}_bare_ms: ${median(rounds.map((r) => r[bare])).toFixed(1)}`);
  console.log(`${name}_ratio: ${median(ratios).toFixed(2)}`);
  console.log(`${name}_ratio_spread: ${Math.min(...ratios).toFixed(2)}-${Math.max(...ratios).toFixed(2)}`);
}
