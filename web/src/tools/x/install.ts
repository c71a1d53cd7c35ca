/** Starts the scheduled-post worker after every sign-in; the returned stopper ends it at sign-out. */
import { registerBackgroundStep } from "../../frame/startup";
import { startXScheduledPostWorker } from "./worker";

export function installXScheduledPosts(): void {
  registerBackgroundStep("startXScheduledPostWorker", (userId) => startXScheduledPostWorker(userId));
}
