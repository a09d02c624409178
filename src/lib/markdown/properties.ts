// The HTML and SVG property tables shared by the HTML parser and the element mapping, built
// when this chunk is evaluated.
export { find, html, svg } from "property-information";
