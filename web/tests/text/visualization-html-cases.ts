/** Visualisation inputs with what must go and what must stay, shared by the DOM and pattern runs. */
export const SANITIZE_CASES: { name: string; html: string; gone: string[]; kept: string[] }[] = [
  {
    name: "scripts, handlers, outside sources and style urls",
    html: '<div onclick="steal()" style="background:url(http://x/a.png)"><script>alert(1)</script><img src="https://evil.example/p.png"><p>Keep</p></div>',
    gone: ["<script", "alert(1)", "onclick", "evil.example", "url("],
    kept: ["<p>Keep</p>", "<img"],
  },
  {
    name: "inline PNG and fragment links stay",
    html: '<img src="data:image/png;base64,iVBORw0KGgo="><a href="#a">jump</a><a href="javascript:alert(1)">bad</a>',
    gone: ["javascript:"],
    kept: ['src="data:image/png;base64,iVBORw0KGgo="', 'href="#a"', "bad"],
  },
  {
    name: "blocked elements go with their content",
    html: '<form action="/x"><input name="q"><button>Go</button></form><iframe src="#x"></iframe><object data="x"></object><embed src="#e"><link rel="stylesheet" href="#l"><meta http-equiv="refresh" content="0"><base href="https://x/"><textarea>t</textarea><select><option>o</option></select><span>ok</span>',
    gone: ["<form", "<input", "<button", "Go", "<iframe", "<object", "<embed", "<link", "<meta", "<base", "<textarea", "<select"],
    kept: ["<span>ok</span>"],
  },
  {
    name: "style elements lose imports and outside urls but keep rules and fragment references",
    html: '<style>@import url("https://x/a.css"); .a { color: red; background: url(https://x/b.png) } .g { fill: url(#grad) }</style><svg width="10" height="10"><defs><linearGradient id="grad"></linearGradient></defs><rect class="g" width="10" height="10"></rect></svg>',
    gone: ["@import", "https://x/"],
    kept: ["color: red", "url(#grad)", "<svg", "<rect"],
  },
  {
    name: "srcset, formaction, poster and xlink:href to outside go",
    html: '<img srcset="https://x/a.png 2x" alt="a"><video poster="https://x/p.png"></video><svg><use xlink:href="https://x/s.svg#i"></use></svg>',
    gone: ["srcset", "poster", "https://x/"],
    kept: ['alt="a"'],
  },
];

SANITIZE_CASES.push({
  name: "escaped url( and image-set cannot load from outside",
  html: '<style>.a { background: u\\72l(https://x/a.png) } .b { background-image: image-set("https://x/b.png" 1x) }</style><div style="background: u\\72l(https://x/c.png)">d</div><div style="color: red">e</div>',
  gone: ["\\72", "image-set(", "x/c.png"],
  kept: ['style="color: red"'],
});
