/** Lets the agent read the Drive, Docs, Sheets and Slides references attached to a message. */
import { setRunServices } from "../../agent/run/services";
import { readGoogleDriveReference } from "./drive-readers";

export function installGoogleReaders(): void {
  setRunServices({ drive: { readDriveReference: (ref, userId, options) => readGoogleDriveReference(ref, userId, options) } });
}
