import { currentWindowLabel, invoke } from "./core";

/** The window the page is shown in. */
export class AppWindow {
  constructor(readonly label: string) {}

  private call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:window|${command}`, { label: this.label, ...args });
  }

  close = () => this.call<void>("close");
  minimize = () => this.call<void>("minimize");
  toggleMaximize = () => this.call<void>("toggle_maximize");
  isMaximized = () => this.call<boolean>("is_maximized");
  isFullscreen = () => this.call<boolean>("is_fullscreen");
  setFocus = () => this.call<void>("set_focus");
  startDragging = () => this.call<void>("start_dragging");
  title = () => this.call<string>("title");
}

export const getCurrentWindow = () => new AppWindow(currentWindowLabel());
