/** Shell commands the connection code uses, done for real in the test process. */
import type { Handler } from "./setup";

/** `http_request` as the native command answers it: {status, body}; a connection failure rejects with a line. */
export const httpRequestHandler: Handler = async ({ method, url, headers, body }) => {
  try {
    const res = await fetch(String(url), {
      method: String(method ?? "GET"),
      headers: (headers ?? {}) as Record<string, string>,
      redirect: "manual",
      ...(typeof body === "string" ? { body } : {}),
    });
    return { status: res.status, body: await res.text() };
  } catch (error) {
    throw `curl: (7) Failed to connect: ${(error as Error).message}`;
  }
};

/** Follows the stand-in's authorize endpoint without a browser; the Location it redirects to. */
export async function authorizeRedirect(url: string): Promise<URL> {
  const res = await fetch(url, { redirect: "manual" });
  const location = res.headers.get("location");
  if (res.status !== 302 || !location) throw new Error(`authorize answered ${res.status}: ${await res.text()}`);
  return new URL(location);
}
