/** Saved logins, app profiles, browser profiles and the sign-in procedure in one import. */
export * from "./store";
export * from "./saved-logins";
export * from "./app-profiles";
export * from "./browser-profiles";
export * from "./sign-in";
