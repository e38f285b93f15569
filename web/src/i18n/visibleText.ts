// Finds texts that the page shows without the translation tables: JSX text,
// the literal values of attributes a user sees or hears (labels, titles,
// placeholders, alternative texts, tooltips, dialog descriptions) and the
// literal titles and descriptions of notifications. Used by the translation
// tests; never part of the page.
import ts from 'typescript';

export interface VisibleText {
  file: string;
  line: number;
  text: string;
}

/** Attributes whose literal value a user sees or a screen reader speaks. */
export const VISIBLE_ATTRIBUTES: ReadonlySet<string> = new Set([
  'aria-label',
  'aria-description',
  'aria-placeholder',
  'aria-roledescription',
  'aria-valuetext',
  'title',
  'placeholder',
  'alt',
  'label',
  'content',
  'description',
]);

const NOTIFY_OBJECTS = new Set(['notify', 'toast']);
const HAS_LETTER = /\p{L}/u;

/** The literal pieces of an expression that end up as text (not call arguments, which are keys and values). */
function literalPieces(node: ts.Node): string[] {
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text];
  if (ts.isTemplateExpression(node)) {
    return [node.head.text, ...node.templateSpans.flatMap((span) => [...literalPieces(span.expression), span.literal.text])];
  }
  if (ts.isParenthesizedExpression(node)) return literalPieces(node.expression);
  if (ts.isConditionalExpression(node)) return [...literalPieces(node.whenTrue), ...literalPieces(node.whenFalse)];
  if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    if (op === ts.SyntaxKind.PlusToken || op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken) {
      return [...literalPieces(node.left), ...literalPieces(node.right)];
    }
    // `shown && 'text'` shows the right side; comparisons show nothing.
    if (op === ts.SyntaxKind.AmpersandAmpersandToken) return literalPieces(node.right);
    return [];
  }
  return [];
}

function isNotifyCall(node: ts.CallExpression): boolean {
  const callee = node.expression;
  return ts.isPropertyAccessExpression(callee) && ts.isIdentifier(callee.expression) && NOTIFY_OBJECTS.has(callee.expression.text);
}

export function visibleTexts(file: string, source: string): VisibleText[] {
  const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
  const sf = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true, kind);
  const found: VisibleText[] = [];
  const add = (node: ts.Node, texts: string[]) => {
    for (const raw of texts) {
      const text = raw.replace(/\s+/g, ' ').trim();
      if (HAS_LETTER.test(text)) found.push({ file, line: sf.getLineAndCharacterOfPosition(node.getStart()).line + 1, text });
    }
  };
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node)) add(node, [node.text]);
    else if (ts.isJsxExpression(node) && node.expression && (ts.isJsxElement(node.parent) || ts.isJsxFragment(node.parent))) {
      add(node, literalPieces(node.expression));
    } else if (ts.isJsxAttribute(node) && VISIBLE_ATTRIBUTES.has(node.name.getText(sf)) && node.initializer) {
      const value = ts.isJsxExpression(node.initializer) ? node.initializer.expression : node.initializer;
      if (value) add(node, literalPieces(value));
    } else if (ts.isCallExpression(node) && isNotifyCall(node)) {
      const [title, options] = node.arguments;
      if (title) add(title, literalPieces(title));
      if (options && ts.isObjectLiteralExpression(options)) {
        for (const property of options.properties) {
          if (ts.isPropertyAssignment(property) && property.name.getText(sf) === 'description') {
            add(property, literalPieces(property.initializer));
          }
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return found;
}
