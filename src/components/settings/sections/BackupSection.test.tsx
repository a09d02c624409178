import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { toast } from "sonner";
import { open } from "../../../lib/native/dialog";
import { fakeSidecar } from "../../../test/fakeSidecar";
import { BackupSection } from "./BackupSection";

vi.mock("sonner", () => ({ toast: { success: vi.fn(), error: vi.fn() } }));
vi.mock("../../../lib/native/dialog", () => ({ open: vi.fn() }));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

const DEFAULT = "/home/me/.local/share/velmora/backups";
const backups = Array.from({ length: 6 }, (_, index) => ({
  timestamp: Date.UTC(2025, 0, 31, 9, 6 - index),
  size: 1536,
  file_count: 1,
  path: `${DEFAULT}/b${index}.db`,
}));

it("reads the settings, the status and the newest five backups as the sidecar lists them", async () => {
  const sidecar = fakeSidecar({
    "GET /config": { body: {} },
    "GET /backup/status": { body: { backup_path: DEFAULT } },
    "GET /backup/list": { body: backups },
    "POST /backup/now": { body: backups[0] },
  });
  render(<BackupSection />);
  expect(screen.getByRole("checkbox")).toBeChecked();
  const rows = await screen.findAllByRole("listitem");
  expect(rows).toHaveLength(5);
  expect(rows[0]).toHaveTextContent(new Date(backups[0].timestamp).toLocaleString());
  expect(rows[4]).toHaveTextContent(new Date(backups[4].timestamp).toLocaleString());
  expect(rows[0]).toHaveTextContent("1.5 KB · 1 Dateien");
  expect(within(rows[0]).getByRole("button", { name: "Restore" })).toBeDisabled();
  expect(screen.getByText("Nie")).toBeInTheDocument();
  expect(screen.getByText(DEFAULT)).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Zurücksetzen" })).toBeInTheDocument();

  fireEvent.click(screen.getByRole("button", { name: "Backup jetzt ausführen" }));
  expect(screen.getByRole("button", { name: "Backup läuft…" })).toBeDisabled();
  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Backup gestartet."));
  expect(sidecar.sent.find((request) => request.method === "POST")?.body).toEqual({});
  expect(sidecar.requests().slice(-3)).toEqual(["GET /config", "GET /backup/status", "GET /backup/list"]);
  expect(screen.getByRole("button", { name: "Backup jetzt ausführen" })).toBeEnabled();
});

it("a configured folder that is gone is shown with its reset, and a refused backup says so", async () => {
  const gone = "/media/usb/backups";
  fakeSidecar({
    "GET /config": { body: { backup_path: gone, autobackup: false } },
    [`GET /backup/status?backupDir=${encodeURIComponent(gone)}`]: {
      body: { backup_path: gone, valid: false, count: 0, error: "not an existing folder" },
    },
    "GET /backup/list": { body: [] },
    "POST /backup/now": { status: 400 },
  });
  render(<BackupSection />);
  await screen.findByText(gone);
  expect(screen.getByRole("button", { name: "Zurücksetzen" })).toBeInTheDocument();
  expect(screen.getByRole("checkbox")).not.toBeChecked();
  fireEvent.click(screen.getByRole("button", { name: "Backup jetzt ausführen" }));
  await waitFor(() => expect(toast.error).toHaveBeenCalledWith("Sidecar 400: Bad Request for /backup/now"));
  expect(toast.success).not.toHaveBeenCalled();
});

it("a blank configured folder is shown as it is and the status is read without one", async () => {
  const sidecar = fakeSidecar({
    "GET /config": { body: { backup_path: "   ", autobackup: false } },
    "GET /backup/status": { body: { backup_path: DEFAULT, last_backup: Date.now() - 5 * 60_000 } },
    "GET /backup/list": { body: [] },
  });
  render(<BackupSection />);
  await screen.findByText("5m ago");
  expect(screen.getByRole("checkbox")).not.toBeChecked();
  expect(screen.getByRole("button", { name: "Zurücksetzen" })).toBeInTheDocument();
  expect(screen.queryByText(DEFAULT)).toBeNull();
  expect(sidecar.requests()).toContain("GET /backup/status");
  expect(screen.getByText("Noch keine Backups gefunden.")).toBeInTheDocument();
});

it("an emptied folder reads as not set; a cancelled picker changes nothing", async () => {
  const sidecar = fakeSidecar({
    "GET /config": { body: { backup_path: "" } },
    "GET /backup/status": { body: { backup_path: DEFAULT } },
    "GET /backup/list": { body: [] },
  });
  vi.mocked(open).mockResolvedValue(null);
  render(<BackupSection />);
  await waitFor(() => expect(sidecar.requests()).toContain("GET /backup/list"));
  expect(screen.getByText("Aktuell nicht gesetzt")).toBeInTheDocument();
  expect(screen.queryByRole("button", { name: "Zurücksetzen" })).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Ändern" }));
  await waitFor(() => expect(open).toHaveBeenCalledWith({ directory: true, multiple: false }));
  expect(sidecar.requests()).not.toContain("PATCH /config");
  expect(toast.success).not.toHaveBeenCalled();
});

it("a chosen folder is stored and the status read for it", async () => {
  let stored: Record<string, unknown> = {};
  const sidecar = fakeSidecar({
    "GET /config": () => ({ body: stored }),
    "PATCH /config": (request) => {
      stored = { ...stored, ...(request.body as object) };
      return { body: stored };
    },
    "GET /backup/status?backupDir=%2Fsrv%2Fvelmora": { body: { backup_path: "/srv/velmora" } },
    "GET /backup/status": { body: { backup_path: DEFAULT } },
    "GET /backup/list": { body: [] },
  });
  vi.mocked(open).mockResolvedValue("/srv/velmora");
  render(<BackupSection />);
  await screen.findByText(DEFAULT);
  fireEvent.click(screen.getByRole("button", { name: "Ändern" }));
  await waitFor(() => expect(toast.success).toHaveBeenCalledWith("Backup-Pfad aktualisiert."));
  expect(sidecar.requests()).toContain("GET /backup/status?backupDir=%2Fsrv%2Fvelmora");
  expect(screen.getByText("/srv/velmora")).toBeInTheDocument();
});
