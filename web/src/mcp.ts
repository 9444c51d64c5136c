// The command that registers this studio with Claude Code as an MCP server.

// Characters that a POSIX shell treats specially inside double quotes.
const DOUBLE_QUOTE_UNSAFE = /["$`\\!]/;

/** The path as one shell word: in double quotes when that is safe, else in single quotes. */
export function shellWord(path: string): string {
  if (!DOUBLE_QUOTE_UNSAFE.test(path)) return `"${path}"`;
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

export function mcpCommand(executable: string): string {
  return `claude mcp add orvalis -- ${shellWord(executable)} -mcp`;
}
