import { describe, expect, it } from 'vitest';
import { mcpCommand } from './mcp';

describe('MCP registration command', () => {
  it.each([
    ['/usr/local/bin/orvalis', 'claude mcp add orvalis -- "/usr/local/bin/orvalis" -mcp'],
    ['/home/ana/Mes films/orvalis', 'claude mcp add orvalis -- "/home/ana/Mes films/orvalis" -mcp'],
    ['/opt/$HOME/orvalis', `claude mcp add orvalis -- '/opt/$HOME/orvalis' -mcp`],
    [`/opt/l'atelier/"o"`, `claude mcp add orvalis -- '/opt/l'\\''atelier/"o"' -mcp`],
    ['/opt/a`b`/orvalis', "claude mcp add orvalis -- '/opt/a`b`/orvalis' -mcp"],
  ])('%s', (path, want) => {
    expect(mcpCommand(path)).toBe(want);
  });
});
