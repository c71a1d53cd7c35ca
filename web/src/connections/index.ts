// The connections platform in one import.
export * from "./manifests";
export * from "./accounts";
export * from "./oauth";
export * from "./credentials";
export * from "./desktop-oauth";
export * from "./registry";
export * from "./hub";
export * from "./icons";
