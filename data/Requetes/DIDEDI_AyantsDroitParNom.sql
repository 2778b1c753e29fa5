<?xml version="1.0" encoding="utf-8" ?>
<queries version="1">
	<query name="Ayants droit par nom"
		desc="Les ayants droit dont le nom contient le texte donné, avec leur code clé."
		name_en="Rights holders by name"
		desc_en="Rights holders whose name holds the given text, with their key code."
		category="Catalogue"
		category_en="Catalogue"
	>
<![CDATA[
SELECT idad, nom, codecle
FROM ad
WHERE nom ILIKE '%' || :nom || '%'
ORDER BY nom
LIMIT :maxi
]]>
	</query>
	<param name="nom" type="str" label="Le nom contient" />
	<param name="maxi" type="int" label="Nombre maximum de lignes" />
	<field name="idad" type="int" format="" label="N°" total="0" count="1" groupe="0" iskey="1" allowModification="0" isInvisible="1" />
	<field name="nom" type="str" format="" label="Nom" total="0" count="0" groupe="0" iskey="0" allowModification="0" isInvisible="0" />
	<field name="codecle" type="str" format="" label="Code clé" total="0" count="0" groupe="0" iskey="0" allowModification="0" isInvisible="0" />
</queries>
