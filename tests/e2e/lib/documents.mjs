// Documents the editor's tests and benchmark open: a long .tex file of many
// short lines, a section every fifty, each line with some math and a command.
export function longTexDocument(count) {
  const lines = ['\\documentclass{article}', '\\begin{document}'];
  for (let i = 1; i <= count - 3; i++) {
    lines.push(i % 50 === 0 ? `\\section{Part ${i / 50}}` : `Line ${i} of a long document with $x_{${i}}^2$ and \\textbf{bold} words.`);
  }
  lines.push('\\end{document}');
  return `${lines.join('\n')}\n`;
}
