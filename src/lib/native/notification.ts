import { invoke } from "./core";

export const isPermissionGranted = () => invoke<boolean>("plugin:notification|is_permission_granted");
export const requestPermission = () => invoke<"granted" | "denied">("plugin:notification|request_permission");
export const sendNotification = (options: { title: string; body?: string }) =>
  invoke<void>("plugin:notification|notify", { options });
