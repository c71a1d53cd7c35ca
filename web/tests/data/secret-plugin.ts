/**
 * Handlers standing in for the shell's secret plug-in: protect {text} -> "dp1:" + Base64 of the sealed
 * bytes, unprotect {text} -> the plain text. AES-256-GCM under a key of its own, so a value protected
 * by another stand-in (another OS user) fails.
 */
import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";

import type { CommandHandler } from "./sqlite-bridge";

export const STANDIN_PREFIX = "dp1:";

export function secretPluginHandlers(key: Buffer = randomBytes(32)): Record<string, CommandHandler> {
  return {
    "plugin:secret|protect": ({ text }) => {
      const iv = randomBytes(12);
      const cipher = createCipheriv("aes-256-gcm", key, iv);
      const body = Buffer.concat([cipher.update(String(text), "utf8"), cipher.final()]);
      return STANDIN_PREFIX + Buffer.concat([iv, cipher.getAuthTag(), body]).toString("base64");
    },
    "plugin:secret|unprotect": ({ text }) => {
      const value = String(text);
      if (!value.startsWith(STANDIN_PREFIX)) throw "secret_unprotect_failed: not a protected value";
      const raw = Buffer.from(value.slice(STANDIN_PREFIX.length), "base64");
      try {
        const decipher = createDecipheriv("aes-256-gcm", key, raw.subarray(0, 12));
        decipher.setAuthTag(raw.subarray(12, 28));
        return Buffer.concat([decipher.update(raw.subarray(28)), decipher.final()]).toString("utf8");
      } catch {
        throw "secret_unprotect_failed: the value was protected for another user";
      }
    },
  };
}
