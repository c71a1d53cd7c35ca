/** Lets the agent read the Drive, Docs, Sheets and Slides references attached to a message. */
import { setDriveReader } from "../../agent/run/referenced-documents";
import { readGoogleDriveReference } from "./drive-readers";

export function installGoogleReaders(): void {
  setDriveReader((ref, userId, options) => readGoogleDriveReference(ref, userId, options));
}
