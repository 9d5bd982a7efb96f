// The built-in default support configuration (generated text; edit the rows, not the layout).
#include "Unit_Support_Configuration.h"

// Under factory_settings, each row's element name must equal a property name of the factory for
// that entity_type, because TEntityFactory::LoadFromXML looks properties up by it and ignores the
// rest. An empty row, as for entity_type 5, still counts: it marks that factory configured, and
// TEntityHandler::LoadFromXML creates no entities without that mark. A missing visible or
// visible_N attribute reads as 1, so hiding something needs an explicit 0. Under script_config,
// options come in two forms: an element named after the option with text 1 or 0, or a
// supportoption element with enabled and id.
const char* const kSupportDefaultConfiguration = R"XMLCONFIG(<root>
	<factory_settings>
		<factory_set description="Set 1" id="0">
			<factory entity_type="2">
				<polyline_type default="2" visible="1" visible_0="1" visible_1="1" visible_2="1"/>
				<polyline_distance_top default="0" max="1" min="-1" visible="1"/>
				<polyline_intermediate_length default="2" max="20" min="0.1" visible="1"/>
				<polyline_spline_smoothing default="1" visible="1" visible_0="1" visible_1="1"/>
				<polyline_wall_width default="1" max="10" min="0.1" visible="1"/>
				<polyline_structure_group visible="1"/>
				<polyline_structure_type default="0" visible="1" visible_0="1" visible_1="1" visible_2="0" visible_3="1" visible_4="0"/>
				<polyline_structure_width default="1.5" max="10" min="0.2" visible="1"/>
				<polyline_structure_height default="2.5" max="10" min="0.2" visible="1"/>
				<polyline_structure_interval_width default="0.5" max="10" min="0.01" visible="1"/>
				<polyline_structure_interval_height default="0.5" max="10" min="0.01" visible="1"/>
				<polyline_structure_recusive_enhancement default="0" max="5" min="0" visible="0"/>
				<polyline_structure_thickening default="0" max="20" min="0" visible="1"/>
				<polyline_fragment_group visible="1"/>
				<polyline_structure_fragment default="1" visible="1" visible_0="1" visible_1="1"/>
				<polyline_structure_fragment_length default="20" max="200" min="1" visible="1"/>
				<polyline_structure_fragment_gap default="0.400000005960465" max="100" min="0.05" visible="1"/>
				<polyline_connection_group visible="1"/>
				<polyline_structure_connect_group visible="1"/>
				<polyline_structure_connect_type default="1" visible="1" visible_0="1" visible_1="1" visible_2="1" visible_3="1"/>
				<polyline_structure_connect_width default="0.200000002980232" max="4" min="0" visible="1"/>
				<polyline_structure_connect_height default="1" max="6" min="0.3" visible="1"/>
				<polyline_structure_connect_count default="0" max="10" min="1" visible="1"/>
				<polyline_structure_connect_down_group visible="1"/>
				<polyline_structure_connect_down_type default="1" visible="1" visible_0="1" visible_1="1" visible_2="1" visible_3="1"/>
				<polyline_structure_connect_down_width default="0.200000002980232" max="4" min="0" visible="1"/>
				<polyline_structure_connect_down_height default="1" max="6" min="0" visible="1"/>
				<polyline_structure_connect_down_count default="0" max="10" min="1" visible="1"/>
				<polyline_structure_connect_plat_group visible="1"/>
				<polyline_structure_connect_plat_type default="1" visible="1" visible_0="1" visible_1="1" visible_2="1" visible_3="1"/>
				<polyline_structure_connect_plat_width default="0.200000002980232" max="4" min="0" visible="1"/>
				<polyline_structure_connect_plat_height default="1" max="6" min="0.3" visible="1"/>
				<polyline_structure_connect_plat_hatches default="1" max="31" min="1" visible="1"/>
				<polyline_structure_connect_plat_distance default="0.100000001490116" max="1" min="0.02" visible="1"/>
				<polyline_structure_connect_plat_count default="0" max="10" min="1" visible="1"/>
				<polyline_bottom_triangle default="1" visible="1" visible_0="1" visible_1="1"/>
				<polyline_bottom_distance default="5" max="30" min="1" visible="1"/>
				<polyline_bottom_edge_length default="3" max="20" min="0.5" visible="1"/>
				<polyline_angled_support default="1" visible="1"/>
				<polyline_angled_point default="0.00|0.00|-1.00" visible="0"/>
				<polyline_angled_bottom default="0.00|0.00|-1.00" visible="0"/>
			</factory>
			<factory entity_type="4">
				<volume_type default="1" visible="1" visible_0="1" visible_1="1"/>
				<volume_distance_top default="0" max="2" min="-1" visible="1"/>
				<volume_distance_bottom default="0" max="2" min="-1" visible="1"/>
				<volume_structure_group visible="1"/>
				<volume_structure_type default="0" visible="1" visible_0="1" visible_1="1" visible_2="0" visible_3="1" visible_4="0"/>
				<volume_structure_width default="1.5" max="10" min="0.2" visible="1"/>
				<volume_structure_height default="2.5" max="10" min="0.2" visible="1"/>
				<volume_structure_interval_width default="0.5" max="10" min="0.01" visible="1"/>
				<volume_structure_interval_height default="0.5" max="10" min="0.01" visible="1"/>
				<volume_structure_recusive_enhancement default="0" max="5" min="0" visible="0"/>
				<volume_structure_thickening default="0" max="20" min="0" visible="1"/>
				<volume_raster_group visible="1"/>
				<volume_structure_rotation default="0.0872664600610733" max="1.5707963267949" min="0" visible="1"/>
				<volume_hatch_distance default="2.5" max="50" min="0.1" visible="1"/>
				<volume_contour_group visible="1"/>
				<volume_structure_accuracy default="1" max="10" min="0.1" visible="1"/>
				<volume_contour default="0" visible="1"/>
				<volume_spline_smoothing default="1" visible="1"/>
				<volume_create_y_hatches default="0" visible="1"/>
				<volume_platform_group visible="1"/>
				<volume_structure_connect_group visible="1"/>
				<volume_structure_connect_type default="1" visible="1" visible_0="1" visible_1="1" visible_2="1" visible_3="1"/>
				<volume_structure_connect_width default="0.200000002980232" max="4" min="0" visible="1"/>
				<volume_structure_connect_height default="1" max="6" min="0.3" visible="1"/>
				<volume_structure_connect_count default="0" max="10" min="1" visible="1"/>
				<volume_structure_connect_down_group visible="1"/>
				<volume_structure_connect_down_type default="1" visible="1" visible_0="1" visible_1="1" visible_2="1" visible_3="1"/>
				<volume_structure_connect_down_width default="0.200000002980232" max="4" min="0" visible="1"/>
				<volume_structure_connect_down_height default="1" max="6" min="0" visible="1"/>
				<volume_structure_connect_down_count default="0" max="10" min="1" visible="1"/>
				<volume_structure_connect_plat_group visible="1"/>
				<volume_structure_connect_plat_type default="1" visible="1" visible_0="1" visible_1="1" visible_2="1" visible_3="1"/>
				<volume_structure_connect_plat_width default="0.200000002980232" max="4" min="0" visible="1"/>
				<volume_structure_connect_plat_height default="1" max="6" min="0.3" visible="1"/>
				<volume_structure_connect_plat_hatches default="1" max="31" min="1" visible="1"/>
				<volume_structure_connect_plat_distance default="0.100000001490116" max="1" min="0.02" visible="1"/>
				<volume_structure_connect_plat_count default="0" max="10" min="1" visible="1"/>
				<volume_pin_group visible="1"/>
				<volume_plate default="1" visible="1" visible_0="1" visible_1="1"/>
				<volume_plate_accuracy default="2" max="20" min="0.05" visible="1"/>
				<volume_top_layer_height default="0.5" max="5" min="0.1" visible="1"/>
				<volume_plate_structure_distance default="0" max="1" min="-1" visible="1"/>
				<volume_pin_type default="0" visible="1" visible_0="1" visible_1="1" visible_2="1"/>
				<volume_pin_width default="0.400000005960465" max="2" min="0.1" visible="1"/>
				<volume_pin_density default="2" max="20" min="0.5" visible="1"/>
				<volume_fragment_group visible="1"/>
				<volume_fragment_raster visible="1"/>
				<volume_fragment_contour visible="1"/>
				<volume_fragment default="0" visible="1" visible_0="1" visible_1="1"/>
				<volume_fragment_x default="5" max="100" min="1" visible="1"/>
				<volume_fragment_y default="5" max="100" min="1" visible="1"/>
				<volume_fragment_gap default="1" max="100" min="0.01" visible="1"/>
				<volume_structure_fragment default="0" visible="1" visible_0="1" visible_1="1"/>
				<volume_structure_fragment_length default="20" max="200" min="1" visible="1"/>
				<volume_structure_fragment_gap default="0.400000005960465" max="100" min="0.05" visible="1"/>
				<volume_angled_support default="1" visible="1"/>
				<volume_angled_point default="0.00|0.00|-1.00" visible="0"/>
				<volume_angled_bottom default="0.00|0.00|-1.00" visible="0"/>
			</factory>
			<factory entity_type="1">
				<bar_contur_group visible="1"/>
				<bar_contur default="0" visible="1" visible_0="1" visible_1="1"/>
				<bar_polygon_corners default="5" max="15" min="3" visible="1"/>
				<bar_cross_angle_top default="0" max="1.0471975511966" min="0" visible="1"/>
				<bar_distance_mesh default="0" max="1" min="-1" visible="1"/>
				<bar_part_width default="1" max="10" min="0.1" visible="1"/>
				<bar_platform_width default="2" max="10" min="0.1" visible="1"/>
				<bar_breakpoint_group visible="1"/>
				<bar_breakpoint default="0" visible="1" visible_0="1" visible_1="1"/>
				<bar_breakpoint_width default="0.5" max="10" min="0.01" visible="1"/>
				<bar_breakpoint_width_end default="1" max="10" min="0.01" visible="1"/>
				<bar_breakpoint_height default="0.300000011920929" max="10" min="0.01" visible="1"/>
				<bar_breakpoint_distance default="0.5" max="20" min="0.01" visible="1"/>
				<bar_breakpoint_height_end default="0.5" max="20" min="0.01" visible="1"/>
				<bar_right_angle default="0" visible="1" visible_0="1" visible_1="1"/>
				<bar_distance_right_angle default="1" max="20" min="0.1" visible="1"/>
				<bar_smooth_distance default="1" max="100" min="0.5" visible="1"/>
				<bar_pad_group visible="1"/>
				<bar_pad default="0" visible="1" visible_0="1" visible_1="1"/>
				<bar_pad_width default="3" max="100" min="0.1" visible="1"/>
				<bar_pad_height default="1.5" max="100" min="0.1" visible="1"/>
			</factory>
			<factory entity_type="5"/>
		</factory_set>
	</factory_settings>
	<script_config>
		<supportaction enabled="1" supportaction_id="0">
			<action_description>1</action_description>
			<cluster_group>1</cluster_group>
			<cluster_min_area>1</cluster_min_area>
			<cluster_max_area>1</cluster_max_area>
			<cluster_critical_angle>1</cluster_critical_angle>
			<cluster_noncritical_angle>1</cluster_noncritical_angle>
			<cluster_type>1</cluster_type>
			<cluster_duplicate>1</cluster_duplicate>
			<cluster_respect_next>1</cluster_respect_next>
			<cluster_next_distance>1</cluster_next_distance>
			<cluster_inner_outer>1</cluster_inner_outer>
			<cluster_min_to_part>1</cluster_min_to_part>
			<cluster_max_to_part>1</cluster_max_to_part>
			<cluster_min_z_value>1</cluster_min_z_value>
			<cluster_max_z_value>1</cluster_max_z_value>
			<cluster_facegroup_aware>1</cluster_facegroup_aware>
			<area_anchor_accuracy>1</area_anchor_accuracy>
			<area_contur_offset_concave>1</area_contur_offset_concave>
			<area_contur_offset_convex>1</area_contur_offset_convex>
			<area_project_group>0</area_project_group>
			<area_project>0</area_project>
			<area_project_angle>0</area_project_angle>
			<area_project_height>0</area_project_height>
		</supportaction>
		<supportaction enabled="1" supportaction_id="1">
			<action_description>1</action_description>
			<edge_min_lenght>1</edge_min_lenght>
			<edge_max_lenght>1</edge_max_lenght>
			<edge_max_curvature>1</edge_max_curvature>
			<edge_max_edge_angle>1</edge_max_edge_angle>
			<edge_anchor_curvature>1</edge_anchor_curvature>
			<edge_lower_face_angle>1</edge_lower_face_angle>
			<edge_anchor_distance>1</edge_anchor_distance>
			<edge_contur_offset>1</edge_contur_offset>
			<edge_start_end_offset>1</edge_start_end_offset>
			<edge_multible_lines>1</edge_multible_lines>
			<edge_multible_distance>1</edge_multible_distance>
		</supportaction>
		<supportaction enabled="1" supportaction_id="2">
			<action_description>1</action_description>
			<cluster_group>1</cluster_group>
			<cluster_min_area>1</cluster_min_area>
			<cluster_max_area>1</cluster_max_area>
			<cluster_critical_angle>1</cluster_critical_angle>
			<cluster_noncritical_angle>1</cluster_noncritical_angle>
			<cluster_type>1</cluster_type>
			<cluster_duplicate>1</cluster_duplicate>
			<cluster_respect_next>1</cluster_respect_next>
			<cluster_next_distance>1</cluster_next_distance>
			<cluster_inner_outer>1</cluster_inner_outer>
			<cluster_min_to_part>1</cluster_min_to_part>
			<cluster_max_to_part>1</cluster_max_to_part>
			<cluster_min_z_value>1</cluster_min_z_value>
			<cluster_max_z_value>1</cluster_max_z_value>
			<cluster_facegroup_aware>1</cluster_facegroup_aware>
			<bar_area_anchor_distance>1</bar_area_anchor_distance>
			<bar_area_anchor_alignment>1</bar_area_anchor_alignment>
			<bar_area_offset_concave>1</bar_area_offset_concave>
			<bar_area_offset_convex>1</bar_area_offset_convex>
			<bar_area_bouquet_group>1</bar_area_bouquet_group>
			<bar_area_create_bouquet>1</bar_area_create_bouquet>
			<bar_area_bouquet_size>1</bar_area_bouquet_size>
			<bar_area_bouquet_height>1</bar_area_bouquet_height>
			<bar_area_bouquet_recursion>1</bar_area_bouquet_recursion>
			<bar_area_project_group>1</bar_area_project_group>
			<bar_area_project>1</bar_area_project>
			<bar_area_project_angle>1</bar_area_project_angle>
			<supportoption enabled="1" id="bar_area_root_count"/>
			<supportoption enabled="1" id="bar_area_root_structure"/>
			<supportoption enabled="1" id="bar_area_root_height"/>
			<supportoption enabled="1" id="bar_area_root_diameter"/>
			<supportoption enabled="1" id="bar_area_max_bar_height"/>
		</supportaction>
		<supportaction enabled="1" supportaction_id="4">
			<action_description>1</action_description>
			<cluster_group>1</cluster_group>
			<cluster_min_area>1</cluster_min_area>
			<cluster_max_area>1</cluster_max_area>
			<cluster_critical_angle>1</cluster_critical_angle>
			<cluster_noncritical_angle>1</cluster_noncritical_angle>
			<cluster_type>1</cluster_type>
			<cluster_duplicate>1</cluster_duplicate>
			<cluster_respect_next>1</cluster_respect_next>
			<cluster_next_distance>1</cluster_next_distance>
			<cluster_inner_outer>1</cluster_inner_outer>
			<cluster_min_to_part>1</cluster_min_to_part>
			<cluster_max_to_part>1</cluster_max_to_part>
			<cluster_min_z_value>1</cluster_min_z_value>
			<cluster_max_z_value>1</cluster_max_z_value>
			<cluster_facegroup_aware>1</cluster_facegroup_aware>
			<polyline_area_anchor_distance>1</polyline_area_anchor_distance>
			<polyline_area_hatch_distance>1</polyline_area_hatch_distance>
			<polyline_area_z_rotation>1</polyline_area_z_rotation>
			<polyline_area_wave_amplitude>1</polyline_area_wave_amplitude>
			<polyline_area_offset>1</polyline_area_offset>
		</supportaction>
		<supportaction enabled="1" supportaction_id="3">
			<action_description>1</action_description>
			<cluster_group>1</cluster_group>
			<cluster_min_area>1</cluster_min_area>
			<cluster_max_area>1</cluster_max_area>
			<cluster_critical_angle>1</cluster_critical_angle>
			<cluster_noncritical_angle>1</cluster_noncritical_angle>
			<cluster_type>1</cluster_type>
			<cluster_duplicate>1</cluster_duplicate>
			<cluster_respect_next>1</cluster_respect_next>
			<cluster_next_distance>1</cluster_next_distance>
			<cluster_inner_outer>1</cluster_inner_outer>
			<cluster_min_to_part>1</cluster_min_to_part>
			<cluster_max_to_part>1</cluster_max_to_part>
			<cluster_min_z_value>1</cluster_min_z_value>
			<cluster_max_z_value>1</cluster_max_z_value>
			<cluster_facegroup_aware>1</cluster_facegroup_aware>
			<area_anchor_distance>1</area_anchor_distance>
			<down_points_type>1</down_points_type>
		</supportaction>
		<supportaction enabled="1" supportaction_id="5">
			<action_description>1</action_description>
			<polylineforvolume_minimal_length>1</polylineforvolume_minimal_length>
			<polylineforvolume_maximal_length>1</polylineforvolume_maximal_length>
			<polylineforvolume_border>1</polylineforvolume_border>
			<polylineforvolume_contour>1</polylineforvolume_contour>
		</supportaction>
		<supportaction enabled="1" supportaction_id="6">
			<action_description>1</action_description>
			<cluster_group>1</cluster_group>
			<cluster_min_area>1</cluster_min_area>
			<cluster_max_area>1</cluster_max_area>
			<cluster_critical_angle>1</cluster_critical_angle>
			<cluster_noncritical_angle>1</cluster_noncritical_angle>
			<cluster_type>1</cluster_type>
			<cluster_duplicate>1</cluster_duplicate>
			<cluster_respect_next>1</cluster_respect_next>
			<cluster_next_distance>1</cluster_next_distance>
			<cluster_inner_outer>1</cluster_inner_outer>
			<cluster_min_to_part>1</cluster_min_to_part>
			<cluster_max_to_part>1</cluster_max_to_part>
			<cluster_min_z_value>1</cluster_min_z_value>
			<cluster_max_z_value>1</cluster_max_z_value>
			<cluster_facegroup_aware>1</cluster_facegroup_aware>
			<polyline_skeleton_anchor_distance>1</polyline_skeleton_anchor_distance>
			<polyline_skeleton_min_lenght>1</polyline_skeleton_min_lenght>
			<polyline_skeleton_offset>1</polyline_skeleton_offset>
			<polyline_skeleton_contur_offset_concave>1</polyline_skeleton_contur_offset_concave>
			<polyline_skeleton_contur_offset_convex>1</polyline_skeleton_contur_offset_convex>
		</supportaction>
		<supportaction enabled="1" supportaction_id="7">
			<action_description>1</action_description>
			<cluster_group>1</cluster_group>
			<cluster_min_area>1</cluster_min_area>
			<cluster_max_area>1</cluster_max_area>
			<cluster_critical_angle>1</cluster_critical_angle>
			<cluster_noncritical_angle>1</cluster_noncritical_angle>
			<cluster_type>1</cluster_type>
			<cluster_duplicate>1</cluster_duplicate>
			<cluster_respect_next>1</cluster_respect_next>
			<cluster_next_distance>1</cluster_next_distance>
			<cluster_inner_outer>1</cluster_inner_outer>
			<cluster_min_to_part>1</cluster_min_to_part>
			<cluster_max_to_part>1</cluster_max_to_part>
			<cluster_min_z_value>1</cluster_min_z_value>
			<cluster_max_z_value>1</cluster_max_z_value>
			<cluster_facegroup_aware>1</cluster_facegroup_aware>
			<polyline_contour_anchor_distance>1</polyline_contour_anchor_distance>
			<polyline_contour_offset_concave>1</polyline_contour_offset_concave>
			<polyline_contour_offset_convex>1</polyline_contour_offset_convex>
			<polyline_contour_accuracy>1</polyline_contour_accuracy>
			<polyline_contour_around_existing>1</polyline_contour_around_existing>
		</supportaction>
		<supportaction enabled="1" supportaction_id="8">
			<action_description>1</action_description>
			<graph_option_group>1</graph_option_group>
			<layerthickness>1</layerthickness>
			<project_to_platform>1</project_to_platform>
			<contact_point_option_group>1</contact_point_option_group>
			<enable_border_contact_point_calc>1</enable_border_contact_point_calc>
			<enable_planar_area_contact_point_calc>1</enable_planar_area_contact_point_calc>
			<enable_long_thin_sloped_overhang_area_contact_point_calc>1</enable_long_thin_sloped_overhang_area_contact_point_calc>
			<self_supporting_angle_for_part>1</self_supporting_angle_for_part>
			<supporting_wall_height>1</supporting_wall_height>
			<supporting_wall_supported_distance>1</supporting_wall_supported_distance>
			<tree_option_group>1</tree_option_group>
			<self_supporting_angle_for_supports>1</self_supporting_angle_for_supports>
			<contact_point_cone_radius_limit>1</contact_point_cone_radius_limit>
			<tree_calculation_space_resolution>1</tree_calculation_space_resolution>
			<part_safety_distance>1</part_safety_distance>
			<part_to_part_fixture_rating>1</part_to_part_fixture_rating>
			<part_to_platform_fixture_rating>1</part_to_platform_fixture_rating>
			<part_to_fixture_fixture_rating>1</part_to_fixture_fixture_rating>
			<part_leg_option_group>1</part_leg_option_group>
			<platform_leg_option_group>1</platform_leg_option_group>
			<enable_multi_leg_params_for_part>1</enable_multi_leg_params_for_part>
			<part_multi_leg_maximum_lower_length>1</part_multi_leg_maximum_lower_length>
			<part_multi_leg_maximum_upper_length>1</part_multi_leg_maximum_upper_length>
			<part_multi_leg_minimum_upper_length>1</part_multi_leg_minimum_upper_length>
			<part_contact_leg_spread_angle>1</part_contact_leg_spread_angle>
			<part_contact_minimum_multi_leg_start_height>1</part_contact_minimum_multi_leg_start_height>
			<part_contact_maximum_multi_leg_start_height>1</part_contact_maximum_multi_leg_start_height>
			<part_contact_maximum_number_of_legs>1</part_contact_maximum_number_of_legs>
			<part_contact_multi_leg_rating>1</part_contact_multi_leg_rating>
			<part_contact_multi_leg_trigger_radius>1</part_contact_multi_leg_trigger_radius>
			<enable_multi_leg_params_for_platform>1</enable_multi_leg_params_for_platform>
			<platform_multi_leg_maximum_lower_length>1</platform_multi_leg_maximum_lower_length>
			<platform_multi_leg_maximum_upper_length>1</platform_multi_leg_maximum_upper_length>
			<platform_multi_leg_minimum_upper_length>1</platform_multi_leg_minimum_upper_length>
			<platform_contact_leg_spread_angle>1</platform_contact_leg_spread_angle>
			<platform_contact_minimum_multi_leg_start_height>1</platform_contact_minimum_multi_leg_start_height>
			<platform_contact_maximum_multi_leg_start_height>1</platform_contact_maximum_multi_leg_start_height>
			<platform_contact_maximum_number_of_legs>1</platform_contact_maximum_number_of_legs>
			<platform_contact_multi_leg_rating>1</platform_contact_multi_leg_rating>
			<platform_contact_multi_leg_trigger_radius>1</platform_contact_multi_leg_trigger_radius>
		</supportaction>
		<supportaction enabled="1" supportaction_id="9">
			<action_description>1</action_description>
			<delete_above_z>1</delete_above_z>
			<delete_below_z>1</delete_below_z>
			<delete_type>1</delete_type>
		</supportaction>
		<supportaction enabled="1" supportaction_id="10">
			<supportoption enabled="1" id="baseplate_offset"/>
			<supportoption enabled="1" id="baseplate_height"/>
			<supportoption enabled="1" id="baseplate_fill_innercontour"/>
		</supportaction>
		<supportaction enabled="1" supportaction_id="11">
			<supportoption enabled="1" id="action_description"/>
			<supportoption enabled="1" id="bar_al_cell_width"/>
			<supportoption enabled="1" id="bar_al_cell_height"/>
			<supportoption enabled="1" id="bar_al_adaptive_step_count"/>
			<supportoption enabled="1" id="bar_al_part_distance"/>
			<supportoption enabled="1" id="cluster_group"/>
			<supportoption enabled="1" id="cluster_min_area"/>
			<supportoption enabled="1" id="cluster_max_area"/>
			<supportoption enabled="1" id="cluster_critical_angle"/>
			<supportoption enabled="1" id="cluster_noncritical_angle"/>
			<supportoption enabled="1" id="cluster_type"/>
			<supportoption enabled="1" id="cluster_duplicate"/>
			<supportoption enabled="1" id="cluster_respect_next"/>
			<supportoption enabled="1" id="cluster_next_distance"/>
			<supportoption enabled="1" id="cluster_inner_outer"/>
			<supportoption enabled="1" id="cluster_min_to_part"/>
			<supportoption enabled="1" id="cluster_max_to_part"/>
			<supportoption enabled="1" id="cluster_min_z_value"/>
			<supportoption enabled="1" id="cluster_max_z_value"/>
			<supportoption enabled="1" id="cluster_facegroup_aware"/>
			<supportoption enabled="1" id="bar_area_anchor_distance"/>
			<supportoption enabled="1" id="bar_area_anchor_alignment"/>
			<supportoption enabled="1" id="bar_area_offset_concave"/>
			<supportoption enabled="1" id="bar_area_offset_convex"/>
			<supportoption enabled="1" id="bar_al_around_part"/>
			<supportoption enabled="1" id="bar_al_down_point"/>
		</supportaction>
	</script_config>
</root>
)XMLCONFIG";
