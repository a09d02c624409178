// The built-in slash commands of the composer, in the order the menu offers them.

export type SlashAction = "send" | "insert" | "mode-plan" | "mode-build" | "mode-auto";

export interface SlashCommand {
  id: string;
  command: string;
  description: string;
  prompt: string;
  isBuiltin: true;
  action: SlashAction;
}

const entry = (
  id: string,
  command: string,
  description: string,
  action: SlashAction,
  prompt = "",
): SlashCommand => ({ id, command, description, prompt, isBuiltin: true, action });

export const BUILTIN_COMMANDS: readonly SlashCommand[] = [
  entry("cmd_plan", "/plan", "Switch to Plan mode", "mode-plan"),
  entry("cmd_build", "/build", "Switch to Build mode", "mode-build"),
  entry("cmd_auto", "/auto", "Switch to Auto mode (advisor orchestrates tasks)", "mode-auto"),
  entry(
    "cmd_help",
    "/help",
    "Show available commands and capabilities",
    "send",
    "List all available slash commands, your capabilities and example prompts.",
  ),
  entry(
    "cmd_clear",
    "/clear",
    "Ask to clear / summarise this conversation",
    "send",
    "Please summarise this conversation so far and let me know you're ready for a fresh start.",
  ),
  entry(
    "cmd_new",
    "/new",
    "Suggest starting a new session",
    "insert",
    "I'd like to start a new session. What should we focus on?",
  ),
  entry(
    "cmd_model",
    "/model",
    "Show or change active model",
    "send",
    "Which AI model are you currently using? List available models.",
  ),
  entry(
    "cmd_mode",
    "/mode",
    "Show current mode (plan / build / auto)",
    "send",
    "What mode are you currently in? Explain the difference between plan, build and auto.",
  ),
  entry(
    "cmd_status",
    "/status",
    "Server status overview",
    "send",
    "Show a full status overview: running CTs/VMs, disk space (df -h), RAM (free -m), CPU load, uptime. Format as a table.",
  ),
  entry(
    "cmd_logs",
    "/logs",
    "Show recent error logs",
    "send",
    "Show recent errors: journalctl -p err --since '1 hour ago' --no-pager and relevant service logs. Highlight critical errors and suggest fixes.",
  ),
  entry(
    "cmd_backup",
    "/backup",
    "Check backup status",
    "send",
    "Check the status of all backups: PBS backup status, last backup times, storage usage. Show as table; warn if any backup is older than 24h.",
  ),
  entry(
    "cmd_security",
    "/security",
    "Security check",
    "send",
    "Run a security check: pending security updates, open ports (ss -tlnp), SSH config, root-login status, firewall rules. Evaluate and suggest improvements.",
  ),
  entry(
    "cmd_services",
    "/services",
    "List all running services",
    "send",
    "List all running services with status, port and resource usage. Use systemctl list-units --type=service --state=running and ss -tlnp.",
  ),
  entry(
    "cmd_network",
    "/network",
    "Network overview",
    "send",
    "Show network config: interfaces (ip a), routing (ip r), DNS, open ports (ss -tlnp), active connections. Format clearly.",
  ),
  entry(
    "cmd_lorekeep",
    "/lorekeep",
    "Browse Lorekeep knowledge memory",
    "send",
    "Show the status of my Lorekeep knowledge memory: stored decisions, todos, error learnings, preferences from ~/.velmora/knowledge/.",
  ),
  entry(
    "cmd_docu",
    "/docu",
    "Update CLAUDE.md + README.md",
    "send",
    "Update CLAUDE.md and README.md with the current system state. Check what changed since the last documentation and create a git commit.",
  ),
];
